// FileStore: where a run finds its input files and puts its output files, by name.
//
// The run opens every file through a FileStore, so the program works in folders
// (DiskFiles) while tests and fuzzers run whole experiments in memory (MemoryFiles, in
// tests/support).
// Outputs are either emptied when opened (the experiment) or written under temporary names
// and put in place by commitOutputs() when the run has ended well, so that a failed run
// never destroys an earlier run's files; outputs never committed are removed.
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
  // The present text of an output that runs append to (empty when it does not exist), or
  // nullopt when it exists but cannot be read.
  virtual std::optional<std::string> readOutput(const std::string& name) = 0;
  // Appends `text` to an output in one write; false when it did not reach the file.
  virtual bool appendOutput(const std::string& name, const std::string& text) = 0;
  // Puts the outputs opened so far in place. Returns the messages of those that failed.
  virtual std::string commitOutputs() { return {}; }
};

// Inputs found from one folder, outputs put in another (relative names are taken from
// them; absolute ones stand as they are).
class DiskFiles final : public FileStore {
 public:
  explicit DiskFiles(std::filesystem::path folder = ".") : inputs_(folder), outputs_(folder) {}
  // Outputs under `outputFolder`, written under temporary names until committed.
  DiskFiles(std::filesystem::path inputFolder, std::filesystem::path outputFolder)
      : inputs_(std::move(inputFolder)), outputs_(std::move(outputFolder)), temporary_(true) {}
  ~DiskFiles() override;
  DiskFiles(const DiskFiles&) = delete;
  DiskFiles& operator=(const DiskFiles&) = delete;

  std::unique_ptr<std::istream> openInput(const std::string& name) override;
  std::unique_ptr<std::ostream> openOutput(const std::string& name) override;
  std::optional<std::uintmax_t> inputSize(const std::string& name) override;
  std::optional<std::string> readOutput(const std::string& name) override;
  bool appendOutput(const std::string& name, const std::string& text) override;
  std::string commitOutputs() override;

 private:
  std::filesystem::path inputs_;
  std::filesystem::path outputs_;
  bool temporary_ = false;
  // Temporary name and final name of every output opened and not yet committed.
  std::map<std::filesystem::path, std::filesystem::path> pending_;
};

}  // namespace skipclass
