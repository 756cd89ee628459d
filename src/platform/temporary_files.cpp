#include "platform/temporary_files.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace skipclass::temporary_files {

namespace {

struct Slot {
  volatile std::sig_atomic_t used = 0;
  char path[kPathBytes] = {};
};

// The one mutable global of the program: a signal handler has no other way to find the
// names. Touched only through add/drop and the handler below.
Slot slots[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeAndDie(int signal) {
  for (Slot& slot : slots) {
    if (slot.used != 0) ::unlink(slot.path);
  }
  // The default action, taken when the handler returns and the signal is unblocked.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace

bool add(const std::string& path) {
  if (path.empty() || path.size() >= kPathBytes) return false;
  for (Slot& slot : slots) {
    if (slot.used != 0) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    return true;
  }
  return false;
}

void drop(const std::string& path) {
  for (Slot& slot : slots) {
    if (slot.used != 0 && path == slot.path) {
      slot.used = 0;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      return;
    }
  }
}

std::size_t count() {
  std::size_t n = 0;
  for (const Slot& slot : slots) n += slot.used != 0 ? 1 : 0;
  return n;
}

void removeOnSignals() {
  struct sigaction action {};
  action.sa_handler = removeAndDie;
  sigemptyset(&action.sa_mask);
  // One cleanup at a time: the other two signals wait while it runs.
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals) {
    struct sigaction present {};
    if (::sigaction(s, nullptr, &present) != 0) continue;
    if (present.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kSignals) sigaddset(&held, s);
  ::sigprocmask(SIG_BLOCK, &held, &before_);
}

// A signal held back meanwhile is delivered here, as the mask is put back.
SignalsHeld::~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace skipclass::temporary_files
