#include "platform/file_store.h"

#include <unistd.h>

#include <fstream>
#include <ostream>
#include <streambuf>
#include <system_error>

namespace skipclass {

namespace {

// A stream buffer that takes no byte: every write through it fails.
class RefusingBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// An output stream that owns its refusing buffer.
class FailingStream final : public std::ostream {
 public:
  FailingStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

 private:
  RefusingBuffer buffer_;
};

}  // namespace

DiskFiles::~DiskFiles() {
  std::error_code ignored;
  for (const auto& [temporary, target] : pending_) std::filesystem::remove(temporary, ignored);
}

std::unique_ptr<std::istream> DiskFiles::openInput(const std::string& name) {
  const std::filesystem::path path = inputs_ / name;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return nullptr;  // opens, but cannot be read
  auto in = std::make_unique<std::ifstream>(path);
  if (!in->is_open()) return nullptr;
  return in;
}

std::unique_ptr<std::ostream> DiskFiles::openOutput(const std::string& name) {
  const std::filesystem::path target = outputs_ / name;
  std::filesystem::path path = target;
  if (temporary_) {
    // Beside its target, so that the rename stays within one file system.
    std::string hidden = ".";
    hidden.append(target.filename().string()).append(".tmp-").append(std::to_string(::getpid()));
    path = target.parent_path() / hidden;
  }
  auto out = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
  if (!out->is_open()) return nullptr;
  if (temporary_) pending_[path] = target;
  return out;
}

std::optional<std::uintmax_t> DiskFiles::inputSize(const std::string& name) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(inputs_ / name, error);
  if (error) return std::nullopt;
  return size;
}

std::optional<std::string> DiskFiles::readOutput(const std::string& name) {
  const std::filesystem::path path = outputs_ / name;
  std::error_code error;
  if (!std::filesystem::exists(path, error))
    return error ? std::nullopt : std::optional<std::string>("");
  if (std::filesystem::is_directory(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool DiskFiles::appendOutput(const std::string& name, const std::string& text) {
  std::ofstream out(outputs_ / name, std::ios::out | std::ios::app | std::ios::binary);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return !out.fail();
}

std::string DiskFiles::commitOutputs() {
  std::string failed;
  for (const auto& [temporary, target] : pending_) {
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error) {
      failed += target.string() + ": can not put the output in place: " + error.message() + "\n";
      std::filesystem::remove(temporary, error);
    }
  }
  pending_.clear();
  return failed;
}

std::optional<std::string> MemoryFiles::output(const std::string& name) const {
  auto it = outputs_.find(name);
  if (it == outputs_.end()) return std::nullopt;
  return it->second->str();
}

std::optional<std::string> MemoryFiles::readOutput(const std::string& name) {
  auto it = appended_.find(name);
  return it == appended_.end() ? std::string() : it->second;
}

bool MemoryFiles::appendOutput(const std::string& name, const std::string& text) {
  if (failing_.count(name) != 0) return false;
  appended_[name] += text;
  return true;
}

std::optional<std::string> MemoryFiles::appended(const std::string& name) const {
  auto it = appended_.find(name);
  if (it == appended_.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<std::istream> MemoryFiles::openInput(const std::string& name) {
  auto it = inputs_.find(name);
  if (it == inputs_.end()) return nullptr;
  return std::make_unique<std::istringstream>(it->second);
}

std::unique_ptr<std::ostream> MemoryFiles::openOutput(const std::string& name) {
  if (refused_.count(name) != 0) return nullptr;
  auto& buffer = outputs_[name];
  buffer = std::make_unique<std::stringbuf>(std::ios::out);
  if (failing_.count(name) != 0) return std::make_unique<FailingStream>();
  return std::make_unique<std::ostream>(buffer.get());
}

std::optional<std::uintmax_t> MemoryFiles::inputSize(const std::string& name) {
  auto it = inputs_.find(name);
  if (it == inputs_.end()) return std::nullopt;
  return it->second.size();
}

}  // namespace skipclass
