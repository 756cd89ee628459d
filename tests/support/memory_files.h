// MemoryFiles: a FileStore of strings, for tests and fuzzers that run whole runs in memory.
//
// Inputs are set before the run; outputs are read after it. A test can refuse an output
// (it cannot be opened) or make its writes fail (a full disk), and see the text appended
// to an output that runs append to.
#pragma once

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_store.h"

namespace skipclass {

// Files held as strings. Inputs are set before the run; outputs are read after it.
class MemoryFiles final : public FileStore {
 public:
  void setInput(const std::string& name, std::string content) {
    inputs_[name] = std::move(content);
  }
  // Makes openOutput fail for this name, as for a file that cannot be written.
  void refuseOutput(const std::string& name) { refused_[name] = true; }
  // Makes every write to this output fail, as on a full disk: the stream opened for it
  // goes bad at its first write, and output() stays empty.
  void failWrites(const std::string& name) { failing_[name] = true; }
  // The text written to an output so far, or nullopt when it was never opened.
  std::optional<std::string> output(const std::string& name) const;
  // How many times an input was opened.
  int opens(const std::string& name) const {
    auto it = opens_.find(name);
    return it == opens_.end() ? 0 : it->second;
  }
  // How many times commitOutputs() was called: outputs are in place only after it.
  int commits() const { return commits_; }

  std::unique_ptr<std::istream> openInput(const std::string& name) override;
  // An input never set does not exist.
  int inputOpenError(const std::string& name) const override {
    return inputs_.count(name) == 0 ? ENOENT : 0;
  }
  std::unique_ptr<std::ostream> openOutput(const std::string& name) override;
  std::optional<std::uintmax_t> inputSize(const std::string& name) override;
  std::optional<std::string> readOutput(const std::string& name) override;
  bool appendOutput(const std::string& name, const std::string& text) override;
  std::vector<OutputFault> commitOutputs() override {
    ++commits_;
    return {};
  }

  // The text of an output appended to, as set or appended so far.
  void setAppended(const std::string& name, std::string text) { appended_[name] = std::move(text); }
  std::optional<std::string> appended(const std::string& name) const;

 private:
  std::map<std::string, std::string> inputs_;
  std::map<std::string, std::string> appended_;
  std::map<std::string, bool> refused_;
  std::map<std::string, bool> failing_;
  std::map<std::string, std::unique_ptr<std::stringbuf>> outputs_;
  std::map<std::string, int> opens_;
  int commits_ = 0;
};

}  // namespace skipclass
