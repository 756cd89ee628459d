// OutputFault: what went wrong with one output of a run, as facts. The file store finds it
// (platform/), the writer words it (report/), so that every text of standard error is
// written in one place and the store knows no message. It lives beside RunFault, which
// carries the worded text to the end of the run.
#pragma once

#include <string>
#include <utility>

namespace skipclass {

// What an output is to its reader: one of the four report files, or a research output
// (--results, --metrics).
enum class OutputRole { Report, Output };

// Error numbers of a store's own, beside the system's (errno values are positive).
inline constexpr int kNotAFileError = -1;   // neither a file, a character device nor a FIFO
inline constexpr int kTooManyError = -2;    // too many temporary files at once
inline constexpr int kWriteRefused = -3;    // a write was refused, the system gave no reason

struct OutputFault {
  enum class Kind {
    Open,            // could not be opened for writing
    Write,           // a write failed where the output stands: it is incomplete
    WriteTemporary,  // a write to its temporary failed: nothing was put in place
    NotPlaced,       // not put in place, since an output before it could not be
    NoLongerPlain,   // its target became a link, device, FIFO or folder while the run wrote
    Place,           // the rename into place failed
    Copy,            // copying into a file of several hard links failed; the temporary is kept
                     // once the file was emptied for the copy
  };
  OutputFault() = default;
  OutputFault(Kind what, OutputRole to, std::string name)
      : kind(what), role(to), shown(std::move(name)) {}

  Kind kind = Kind::Open;
  OutputRole role = OutputRole::Output;
  std::string shown;     // the output's name as messages show it
  int error = 0;         // the system's error number or one of the store's own; 0: none known
  std::string folder;    // the folder the output goes to (WriteTemporary, Place)
  std::string target;    // the file the output goes to (NoLongerPlain, Copy)
  std::string file;      // that file's own name (WriteTemporary, NotPlaced)
  bool earlier = false;  // a file stood there when the output was opened
  // Open: the output folder, when a relative name starts with that folder's own name (it
  // was most likely meant from the working directory); empty otherwise.
  std::string insideFolder;
  // Copy: the temporary that holds the whole output; empty when the file was not touched
  // (it holds the earlier bytes, and the temporary was removed).
  std::string temporary;
};

// A temporary of an output's name left by an earlier process (one killed by SIGKILL, or a
// crash): found when the output is opened, removed when its process is gone.
struct StaleTemporary {
  std::string path;
  long process = 0;      // the process id in its name
  bool removed = false;  // false: that process still runs (another run writing now)
};

}  // namespace skipclass
