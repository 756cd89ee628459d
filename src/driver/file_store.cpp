/*
 * Opens the run's named inputs and outputs either on disk below a folder or in memory. Both forms
 * report a file that cannot be opened as a null pointer and an unknown size as an empty optional,
 * so callers must test the result before use. The in-memory form can also refuse to open an
 * output, or open one whose writes fail.
 */
#include "driver/file_store.h"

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
  // The base is constructed before buffer_ exists, so it starts with a null buffer. Setting the
  // real one afterwards also clears the error state that null caused, so the stream looks good
  // until its first write.
  FailingStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

 private:
  RefusingBuffer buffer_;
};

}  // namespace

std::unique_ptr<std::istream> DiskFiles::openInput(const std::string& name) {
  const std::filesystem::path path = folder_ / name;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return nullptr;  // opens, but cannot be read
  auto in = std::make_unique<std::ifstream>(path);
  if (!in->is_open()) return nullptr;
  return in;
}

std::unique_ptr<std::ostream> DiskFiles::openOutput(const std::string& name) {
  // Opening truncates, so earlier contents are lost even if nothing is written afterwards.
  auto out = std::make_unique<std::ofstream>(folder_ / name, std::ios::out | std::ios::trunc);
  if (!out->is_open()) return nullptr;
  return out;
}

std::optional<std::uintmax_t> DiskFiles::inputSize(const std::string& name) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(folder_ / name, error);
  if (error) return std::nullopt;
  return size;
}

std::optional<std::string> MemoryFiles::output(const std::string& name) const {
  auto it = outputs_.find(name);
  if (it == outputs_.end()) return std::nullopt;
  return it->second->str();
}

std::unique_ptr<std::istream> MemoryFiles::openInput(const std::string& name) {
  auto it = inputs_.find(name);
  if (it == inputs_.end()) return nullptr;
  // The string stream works on its own copy of the text, so reading leaves the stored input
  // unchanged.
  return std::make_unique<std::istringstream>(it->second);
}

std::unique_ptr<std::ostream> MemoryFiles::openOutput(const std::string& name) {
  if (refused_.count(name) != 0) return nullptr;
  auto& buffer = outputs_[name];
  // The map owns the buffer and the returned stream only points to it, which lets output() read
  // the text after the stream is gone. Opening the same name again destroys the old buffer, so a
  // stream from an earlier opening must no longer be used.
  buffer = std::make_unique<std::stringbuf>(std::ios::out);
  // The empty buffer is already stored, so output() gives an empty string for a failing name; a
  // refused name returns earlier and gets no new entry.
  if (failing_.count(name) != 0) return std::make_unique<FailingStream>();
  return std::make_unique<std::ostream>(buffer.get());
}

std::optional<std::uintmax_t> MemoryFiles::inputSize(const std::string& name) {
  auto it = inputs_.find(name);
  if (it == inputs_.end()) return std::nullopt;
  return it->second.size();
}

}  // namespace skipclass
