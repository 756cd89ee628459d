// FileStore: where a run finds its input files and puts its output files, by name.
//
// The run opens every file through a FileStore, so the program works in folders
// (DiskFiles) while tests and fuzzers run whole experiments in memory (MemoryFiles, in
// tests/support).
// Outputs are either emptied when opened (the experiment) or written under temporary names
// and put in place by commitOutputs() when the run has ended well, so that a failed run
// never destroys an earlier run's files; outputs never committed are removed. Devices,
// FIFOs and standard output have no earlier file to keep: they are written as the run goes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "rules/output_fault.h"

namespace skipclass {

class FileStore {
 public:
  virtual ~FileStore() = default;
  // An input stream on the named file, or nullptr when it cannot be opened.
  virtual std::unique_ptr<std::istream> openInput(const std::string& name) = 0;
  // Why the last openInput of `name` failed: the system's error number, 0 when none is
  // known.
  virtual int inputOpenError(const std::string& /*name*/) const { return 0; }
  // An output stream on the named file, emptied, or nullptr when it cannot be opened.
  virtual std::unique_ptr<std::ostream> openOutput(const std::string& name) = 0;
  // The size in bytes of an input file when it is cheap to know; a reading hint only.
  virtual std::optional<std::uintmax_t> inputSize(const std::string& name) = 0;
  // The present text of an output that runs append to (empty when it does not exist), or
  // nullopt when it exists but cannot be read.
  virtual std::optional<std::string> readOutput(const std::string& name) = 0;
  // Appends `text` to an output in one write; false when it did not reach the file.
  virtual bool appendOutput(const std::string& name, const std::string& text) = 0;

  enum class RowAppend { kAdded, kOtherHeader, kNoLineEnd, kFailed };
  // Appends `row` to an output of rows under `header`: with the header first when the output
  // is new or empty, and not at all when its first line is another or its last line has no
  // line end (a row cut short: the new one would be glued onto it). A file whose lines end
  // in "\r\n" gets its row so. A store that several runs may append to at once makes the
  // checks and the write one step.
  virtual RowAppend appendRow(const std::string& name, const std::string& header,
                              const std::string& row) {
    const std::optional<std::string> present = readOutput(name);
    if (!present) return RowAppend::kFailed;
    const RowFile file = rowFile(*present, present->size(), header);
    if (file.state != RowAppend::kAdded) return file.state;
    return appendOutput(name, rowText(file, header, row)) ? RowAppend::kAdded
                                                         : RowAppend::kFailed;
  }

  // What a file of rows under `header` holds, from its first bytes `start` (at least the
  // header's size and 4 bytes more, or the whole file) and its size: kAdded when a row may
  // be appended (the file is empty, or its first line is the header, after an optional UTF-8
  // byte order mark, ended by "\n" or "\r\n", and `lastByte` is a line end), else why not.
  struct RowFile {
    RowAppend state = RowAppend::kAdded;
    bool empty = true;  // the header goes first
    bool crlf = false;  // the file's lines end in "\r\n"
  };
  static RowFile rowFile(std::string_view start, std::uintmax_t size, const std::string& header,
                         std::optional<char> lastByte = std::nullopt);
  // The bytes to append for `row`: the header first for an empty file, the file's line end.
  static std::string rowText(const RowFile& file, const std::string& header, const std::string& row);
  // Puts the outputs opened so far in place, after closing each and checking that every
  // byte reached it; when one fails, none is put in place. Returns what failed, one fault
  // an output; empty when all are in place.
  virtual std::vector<OutputFault> commitOutputs() { return {}; }

  // The temporaries of earlier processes found by the outputs opened since the last call.
  virtual std::vector<StaleTemporary> takeStaleTemporaries() { return {}; }
  // Whether opening `name` for writing may wait: a FIFO waits until a process reads it.
  virtual bool waitsForReader(const std::string& /*name*/) const { return false; }
  // Why the last readOutput of `name` failed: the system's error number, 0 when none is known.
  virtual int outputReadError(const std::string& /*name*/) const { return 0; }
  // The name of an output as messages show it.
  virtual std::string shownName(const std::string& name) const { return name; }

  // What became of an output whose openOutput failed.
  virtual OutputFault openFault(const std::string& name, OutputRole role) const {
    return {OutputFault::Kind::Open, role, name};
  }
  // What became of an output whose stream went bad while written.
  virtual OutputFault writeFault(const std::string& name, OutputRole role) const {
    return {OutputFault::Kind::Write, role, name};
  }
};

class FileBuffer;

// Inputs found from one folder, outputs put in another (relative names are taken from
// them; absolute ones stand as they are).
//
// Outputs by what their name stands for when opened, in a research run:
// - a regular file, or no file: written under a temporary name beside it
//   (`.NAME.tmp-PID`), its bytes made durable (fsync), then renamed into place by
//   commitOutputs() and the folder's entry made durable too, so that a crash leaves either
//   the earlier file or the whole new one under the name;
// - a regular file of more than one name (hard links): written under a temporary name the
//   same way, then, once complete, copied into the file in place and made durable, so that
//   every name keeps holding the one file; the temporary is removed, or kept and named in
//   the message when the copy fails after emptying the file;
// - a symbolic link (to a link too): followed, and its last target replaced that way, so
//   the link stays a link;
// - a character device, a FIFO, standard output (`-`, or any name of the file standard
//   output is open on): written directly, with no temporary and no rename, since renaming
//   over such a name would put a plain file in place of the device, the pipe or the link;
// - a folder, a block device or a socket: refused; so is a file that may not be written (no
//   write permission for this user, or for anyone), as the shell's ">" refuses it, instead
//   of a new file silently taking its name.
// Temporaries of the same name left by earlier processes (`.NAME.tmp-PID`, of a run killed
// by SIGKILL) are found as the output is opened: removed when their process is gone, kept
// while it runs, and told either way (takeStaleTemporaries).
// In the experiment every output is opened where it stands and emptied.
// Every temporary is recorded with temporary_files, so a signal removes it too.
class DiskFiles final : public FileStore {
 public:
  // Makes what was written to a descriptor durable, as fsync(2) does: 0, or -1 and errno.
  using SyncFile = std::function<int(int fd)>;

  explicit DiskFiles(std::filesystem::path folder = ".") : inputs_(folder), outputs_(folder) {}
  // Outputs under `outputFolder`, written under temporary names until committed; `sync`
  // makes their bytes durable (tests watch it, or make it fail).
  DiskFiles(std::filesystem::path inputFolder, std::filesystem::path outputFolder,
            SyncFile sync = nullptr);
  ~DiskFiles() override;
  DiskFiles(const DiskFiles&) = delete;
  DiskFiles& operator=(const DiskFiles&) = delete;

  std::unique_ptr<std::istream> openInput(const std::string& name) override;
  int inputOpenError(const std::string& name) const override;
  std::unique_ptr<std::ostream> openOutput(const std::string& name) override;
  std::optional<std::uintmax_t> inputSize(const std::string& name) override;
  std::optional<std::string> readOutput(const std::string& name) override;
  bool appendOutput(const std::string& name, const std::string& text) override;
  // Under an exclusive lock of the file (flock), so that runs appending at once write one
  // header between them.
  RowAppend appendRow(const std::string& name, const std::string& header,
                      const std::string& row) override;
  std::vector<OutputFault> commitOutputs() override;
  OutputFault openFault(const std::string& name, OutputRole role) const override;
  OutputFault writeFault(const std::string& name, OutputRole role) const override;

  // The path an output name stands for, as messages show it: under the output folder
  // unless absolute, and "-" for standard output.
  std::filesystem::path outputPath(const std::string& name) const;
  // The name of an output as messages show it: its path, or "standard output (-)".
  std::string shownName(const std::string& name) const override;
  int outputReadError(const std::string& name) const override;
  std::vector<StaleTemporary> takeStaleTemporaries() override;
  bool waitsForReader(const std::string& name) const override;

 private:
  enum class Kind { Emptied, Temporary, Direct };
  struct Output {
    std::string name;
    Kind kind = Kind::Emptied;
    std::filesystem::path written;  // the temporary, or the file itself
    std::filesystem::path target;   // where a temporary goes
    bool earlier = false;           // a file stood at the target when opened
    std::shared_ptr<FileBuffer> buffer;
  };

  void discard(Output& output);
  // Copies a complete temporary into the file of several names at its target, in place;
  // 0, or the system's error. `touched`: set once the file is emptied for the copy.
  int copyInPlace(const Output& output, const struct stat& target, bool& touched) const;
  const Output* find(const std::string& name) const;
  // Notes the temporaries in `folder` named `prefix` and another process's id, removing those
  // whose process is gone.
  void findStale(const std::filesystem::path& folder, const std::string& prefix);

  std::filesystem::path inputs_;
  std::filesystem::path outputs_;
  bool temporary_ = false;
  SyncFile sync_;
  // The outputs opened and not yet committed, in their order of opening.
  std::vector<Output> opened_;
  // The system's error of the last failed open, by output name and by input name.
  std::map<std::string, int> openErrors_;
  std::map<std::string, int> inputErrors_;
  std::map<std::string, int> readErrors_;
  std::vector<StaleTemporary> stale_;
};

// Whether `path` names the file standard output is open on: "-", or a name (a link
// included, /dev/stdout among them) of that very file.
bool namesStandardOutput(const std::string& path);

}  // namespace skipclass
