// FileStore: where a run finds its input files and puts its report files, by name.
//
// The run opens every file through a FileStore, so the program works in a folder
// (DiskFiles) while tests and fuzzers run whole experiments in memory (MemoryFiles).
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace skipclass {

class FileStore {
 public:
  virtual ~FileStore() = default;
  // An input stream on the named file, or nullptr when it cannot be opened.
  virtual std::unique_ptr<std::istream> openInput(const std::string& name) = 0;
  // An output stream on the named file, emptied, or nullptr when it cannot be opened.
  virtual std::unique_ptr<std::ostream> openOutput(const std::string& name) = 0;
  // The size in bytes of an input file when it is cheap to know; a reading hint only.
  virtual std::optional<std::uintmax_t> inputSize(const std::string& name) = 0;
};

// Files in one folder of the file system.
class DiskFiles final : public FileStore {
 public:
  explicit DiskFiles(std::filesystem::path folder = ".") : folder_(std::move(folder)) {}
  std::unique_ptr<std::istream> openInput(const std::string& name) override;
  std::unique_ptr<std::ostream> openOutput(const std::string& name) override;
  std::optional<std::uintmax_t> inputSize(const std::string& name) override;

 private:
  std::filesystem::path folder_;
};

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

  std::unique_ptr<std::istream> openInput(const std::string& name) override;
  std::unique_ptr<std::ostream> openOutput(const std::string& name) override;
  std::optional<std::uintmax_t> inputSize(const std::string& name) override;

 private:
  std::map<std::string, std::string> inputs_;
  std::map<std::string, bool> refused_;
  std::map<std::string, bool> failing_;
  std::map<std::string, std::unique_ptr<std::stringbuf>> outputs_;
};

}  // namespace skipclass
