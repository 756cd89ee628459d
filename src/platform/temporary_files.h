// TemporaryFiles: the names of the temporary output files a run has made, kept where a
// signal handler can reach them, so that SIGINT, SIGTERM or SIGHUP never leaves one behind.
//
// Thread and signal safety: only the thread that makes outputs adds and drops names; the
// signal handler reads them, at any moment. So:
//   1. The table is process-wide and fixed (kSlots names of at most kPathBytes - 1 bytes):
//      a handler may only read memory and call async-signal-safe functions, so it cannot
//      walk a std::map or take a lock.
//   2. A slot's name is written before the slot is marked used, and the mark cleared
//      before the name may change, so the handler unlinks either a whole name or none.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

namespace skipclass::temporary_files {

inline constexpr std::size_t kSlots = 32;
inline constexpr std::size_t kPathBytes = 4096;

// Records a temporary's name before the file is made. False when the name is too long or
// every slot is taken, and then the caller does not make the file.
bool add(const std::string& path);

// Forgets a name once the file was renamed into place or removed.
void drop(const std::string& path);

// The names held now, in slot order (for tests).
std::size_t count();

// From now on SIGINT, SIGTERM and SIGHUP remove every recorded temporary, then end the
// process by the same signal under its default action, so its parent sees the usual
// status. A signal that was ignored when the process started (nohup, a background job)
// stays ignored.
void removeOnSignals();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that what it covers (the outputs
// put in place, then the metrics row appended) is done whole: a signal that comes meanwhile
// is acted on when it ends, once every output is the new run's, instead of leaving some
// outputs of this run beside others of the earlier one.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace skipclass::temporary_files
