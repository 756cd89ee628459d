/*
 * Keeps inputs, outputs and appended texts in separate maps, so text written through openOutput
 * does not show in readOutput, nor appended text in output. A working output stream writes into a
 * buffer the store owns, so the text outlives the stream.
 */
#include "support/memory_files.h"

#include <istream>
#include <ostream>
#include <streambuf>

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
  // The base is built before buffer_, so it starts with no buffer; rdbuf then attaches it and
  // clears the bad state.
  FailingStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

 private:
  RefusingBuffer buffer_;
};

}  // namespace

std::optional<std::string> MemoryFiles::output(const std::string& name) const {
  auto it = outputs_.find(name);
  if (it == outputs_.end()) return std::nullopt;
  return it->second->str();
}

std::optional<std::string> MemoryFiles::readOutput(const std::string& name) {
  auto it = appended_.find(name);
  // A name never appended to reads as empty text, while appended() gives nullopt for it.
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
  ++opens_[name];
  auto it = inputs_.find(name);
  if (it == inputs_.end()) return nullptr;
  return std::make_unique<std::istringstream>(it->second);
}

std::unique_ptr<std::ostream> MemoryFiles::openOutput(const std::string& name) {
  if (refused_.count(name) != 0) return nullptr;
  auto& buffer = outputs_[name];
  // Reopening a name destroys its earlier buffer and text, so a stream from the previous open must
  // no longer be used.
  buffer = std::make_unique<std::stringbuf>(std::ios::out);
  // The new buffer stays empty in outputs_, so output() gives empty text here, not nullopt.
  if (failing_.count(name) != 0) return std::make_unique<FailingStream>();
  return std::make_unique<std::ostream>(buffer.get());
}

std::optional<std::uintmax_t> MemoryFiles::inputSize(const std::string& name) {
  auto it = inputs_.find(name);
  if (it == inputs_.end()) return std::nullopt;
  return it->second.size();
}

}  // namespace skipclass
