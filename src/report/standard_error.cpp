// The writer's texts of standard error: warnings, the faults that end a run, and the
// faults of the command line and of the program outside any run.
#include <cstring>
#include <string>

#include "report/metrics.h"
#include "report/output.h"

namespace skipclass {

namespace {

// The reason of an error number, the system's or a store's own.
std::string reasonOf(int error) {
  // The store's own numbers have to be matched before strerror, which knows only the system's. A
  // further number of this kind needs its own case here, or the message would carry whatever
  // strerror makes of it. The callers in this file skip the call for 0, which stands for no known
  // reason.
  switch (error) {
    case kNotAFileError:
      return "it is neither a file, a character device nor a FIFO";
    case kTooManyError:
      return "too many temporary files at once";
    case kWriteRefused:
      return "a write was refused";
    default:
      return std::strerror(error);
  }
}

// Any role but Report reads as "output". The word is set into sentences such as "this report file"
// and "this output is incomplete", so it has to stay a bare noun.
const char* roleName(OutputRole role) { return role == OutputRole::Report ? "report" : "output"; }

}  // namespace

// Adds neither a program name nor a line end, so what() must hold the complete text.
void TextWriter::fault(std::ostream& errors, const RunFault& fault) const {
  errors << fault.what();
}

void TextWriter::usageFault(std::ostream& errors, const std::string& what,
                            const std::string& usage) const {
  errors << "skipclass: " << what << "\n\n";
  // A usage text is written exactly as given and must bring its own line end; an empty one selects
  // the one-line hint instead.
  if (!usage.empty()) {
    errors << usage;
  } else {
    errors << "Run skipclass --help for the options.\n";
  }
}

void TextWriter::outputFolderFault(std::ostream& errors, const std::string& folder,
                                   const std::string& reason) const {
  // The colon belongs to the reason, so an empty reason leaves no dangling ": " before the line
  // end.
  errors << folder << ": can not make this output folder"
         << (reason.empty() ? std::string() : ": " + reason) << "\n";
}

void TextWriter::outOfMemory(std::ostream& errors) const {
  errors << "skipclass: out of memory; the inputs need more than this process may use\n";
}

void TextWriter::runStopped(std::ostream& errors, const std::string& what) const {
  errors << "skipclass: the run stopped: " << what << "\n";
}

void TextWriter::programFault(std::ostream& errors, const char* what) const {
  // Streaming a null char pointer is undefined behaviour, so null has its own text.
  if (what != nullptr) {
    errors << "skipclass: " << what << "\n";
  } else {
    errors << "skipclass: stopped by an unknown fault\n";
  }
}

// Removes nothing and tests no process: both statements about the process follow from `removed`
// alone, so the caller must have settled them before the call.
void TextWriter::staleTemporary(std::ostream& errors, const StaleTemporary& stale) const {
  errors << stale.path << ": warning: a temporary file left by process " << stale.process;
  if (stale.removed) {
    errors << ", which is no longer running (killed before it could remove it); removed\n";
  } else {
    errors << ", which is still running (another run writing this output now); left as it is\n";
  }
}

void TextWriter::version(std::ostream& console, const BuildInfo& build) const {
  console << "skipclass " << build.version << " (commit " << build.commit << ", " << build.buildType
          << " build)\n";
}

void TextWriter::reportIsInput(std::ostream& errors, const std::string& output,
                               const std::string& input) const {
  errors << output << ": this report file is the input " << input
         << " (a link to it, or another name of it); writing the report would empty the input, "
            "so nothing was written\n";
}

void TextWriter::consoleIncomplete(std::ostream& errors) const {
  errors << "standard output: write failed; the console output is incomplete\n";
}

void TextWriter::notFiguresBuild(std::ostream& errors, const std::string& buildType) const {
  errors << "skipclass: warning: this is a " << buildType
         << " build; its timings are not figures\n";
}

void TextWriter::noRulesRead(std::ostream& errors, const std::string& file) const {
  errors << file << ": warning: no rules were read; every packet is unmatched\n";
}

// Compares nothing itself; "more than half" must already hold for the two numbers passed in.
void TextWriter::memoryAboveHalf(std::ostream& errors, const std::string& file,
                                 std::uint64_t need, std::uint64_t available) const {
  errors << file << ": warning: this run needs about " << byteSize(need) << ", more than half of the "
         << byteSize(available) << " available\n";
}

void TextWriter::labelBaseUnused(std::ostream& errors, const std::string& file) const {
  errors << file << ": warning: the trace has no labels; --label-base has no effect\n";
}

void TextWriter::noRulesToInsert(std::ostream& errors, const std::string& file) const {
  errors << file << ": warning: no rules were read; the updates delete and insert the rule file's "
                    "own rules\n";
}

void TextWriter::noPacketsRead(std::ostream& errors, const std::string& file) const {
  errors << file << ": warning: no packets were read; the run has no figures\n";
}

void TextWriter::noTrainingPackets(std::ostream& errors, const std::string& file) const {
  errors << file << ": warning: no packets were read; every key trains alike, the levels are "
                    "the perfect list's\n";
}

// Has no test for zero, so it should be called only when something was dropped: 1 gives "1 value
// was dropped", 3 gives "3 values were dropped".
void TextWriter::incompletePacket(std::ostream& errors, const std::string& file,
                                  int dropped) const {
  errors << file << ": warning: the last packet is incomplete; " << dropped
         << (dropped == 1 ? " value was" : " values were") << " dropped\n";
}

namespace {

std::string hexByte(std::uint32_t b) {
  static const char* digits = "0123456789ABCDEF";
  // The leading std::string makes each + append a character; on a plain literal, + with a char
  // would move the pointer. Both digits are kept, so 6 gives 0x06, and bits above the low eight
  // are cut off.
  return std::string("0x") + digits[(b >> 4) & 15] + digits[b & 15];
}

// Writes nothing for a count of 0, which lets hostBitTokens call it unconditionally. The value is
// printed as stored, with no masking here, so it must already be the masked one for the sentence
// to be true.
void maskedTokens(std::ostream& errors, const std::string& file,
                  const HostBitTokens::Masked& notes) {
  if (notes.count == 0) return;
  // The line, kind and token describe one token, the first, however many were counted; both forms
  // of the warning quote it.
  const std::string first = "line " + std::to_string(notes.line) + ", " + notes.kind + " \"" +
                            notes.token + "\" read as " + hexByte(notes.value) + "/" +
                            hexByte(notes.mask);
  // The singular has a whole sentence of its own because the verbs and pronouns change along with
  // the noun.
  if (notes.count == 1) {
    errors << file
           << ": warning: 1 value-and-mask token has value bits where its mask is 0 and is read "
              "as its masked value ("
           << first << ")\n";
    return;
  }
  errors << file << ": warning: " << notes.count
         << " value-and-mask tokens have value bits where their mask is 0 and are read as their "
            "masked value (the first: "
         << first << ")\n";
}

}  // namespace

void TextWriter::hostBitTokens(std::ostream& errors, const std::string& file,
                               const HostBitTokens& notes) const {
  // Comes before the return on a zero count: a file with masked tokens but no address tokens still
  // gets its warning. One call can therefore write no line, one or two.
  maskedTokens(errors, file, notes.masked);
  if (notes.count == 0) return;
  const std::uint32_t a = notes.prefixLo;
  const std::string asRead =
      !notes.prefixText.empty()
          ? notes.prefixText
          : std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
                std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255) + "/" +
                std::to_string(notes.prefixLength);
  const std::string first = "line " + std::to_string(notes.line) + ", " + notes.kind + " \"" +
                            notes.token + "\" read as " + asRead;
  if (notes.count == 1) {
    errors << file
           << ": warning: 1 address token has bits set below its prefix length and is read as "
              "its prefix ("
           << first << ")\n";
    return;
  }
  errors << file << ": warning: " << notes.count
         << " address tokens have bits set below their prefix length and are read as their "
            "prefix (the first: "
         << first << ")\n";
}

void TextWriter::outOfFieldValues(std::ostream& errors, const std::string& file,
                                  const OutOfFieldValues& notes) const {
  if (notes.count == 0) return;
  const std::string first = "line " + std::to_string(notes.line) + ", " + notes.field + " " +
                            std::to_string(notes.value) + ", above " + std::to_string(notes.most);
  if (notes.count == 1) {
    errors << file << ": warning: 1 packet value is above what its field holds and matches no rule "
                      "there ("
           << first << ")\n";
    return;
  }
  errors << file << ": warning: " << notes.count
         << " packet values are above what their field holds and match no rule there (the "
            "first: "
         << first << ")\n";
}

void TextWriter::latenciesCapped(std::ostream& errors, std::uint64_t capped,
                                 std::uint64_t packets) const {
  if (capped == 0) return;
  // The nanoseconds come from kLatencyCapNs but "4 s" is fixed text, so a change of the constant
  // has to be made here too.
  errors << "warning: " << capped << " of " << packets
         << " packet latencies reached the cap of " << kLatencyCapNs
         << " ns (4 s) and count as that (was the run paused or descheduled?)\n";
}

std::string TextWriter::inputOpenFault(const std::string& file, int error, bool namesFile) const {
  // With namesFile false the fixed text stands alone: both the file name and the error number are
  // left out.
  if (!namesFile) return std::string(kOpenFailure);
  return file + ": can not open this input file" + (error != 0 ? ": " + reasonOf(error) : "");
}

std::string TextWriter::outputFault(const OutputFault& f) const {
  const std::string what = roleName(f.role);
  // Carries its own leading ": " or is empty, so the cases can append it in mid-sentence without
  // testing the error again.
  const std::string reason = f.error != 0 ? ": " + reasonOf(f.error) : std::string();
  // Every case returns, so the general text after the switch is reached only by a kind that has no
  // case here.
  switch (f.kind) {
    case OutputFault::Kind::Open: {
      std::string line = f.shown + ": can not open this " + what + " file for writing" + reason;
      if (!f.insideFolder.empty()) {
        line += " (a relative output name is taken inside the output folder " + f.insideFolder +
                ")";
      }
      return line;
    }
    case OutputFault::Kind::Write:
      return f.shown + ": write failed" + reason + "; this " + what + " is incomplete";
    // Here the bytes went to a temporary, so the message can say that an earlier file is
    // untouched, or that none came into being; the Write case above can only call the output
    // incomplete.
    case OutputFault::Kind::WriteTemporary:
      return f.shown + ": write failed in the folder " + f.folder + reason +
             (f.earlier ? "; the earlier " + f.file + " was left as it was"
                        : "; no " + f.file + " was made");
    // Gives no reason, because the failure was that of an earlier output in the sequence.
    case OutputFault::Kind::NotPlaced:
      return f.shown + ": not put in place, since an output before it could not be" +
             (f.earlier ? "; the earlier " + f.file + " was left as it was"
                        : "; no " + f.file + " was made");
    case OutputFault::Kind::NoLongerPlain:
      return f.shown + ": not put in place: " + f.target +
             " is no longer a plain file; it was left as it is";
    case OutputFault::Kind::Place:
      return f.shown + ": can not put the output in place in the folder " + f.folder + reason +
             (f.earlier ? "; the earlier file was left as it was" : "");
    // Other hard links keep pointing at the old content if a file is replaced by a new one, hence
    // the writing in place. An empty `temporary` means the target was left untouched; a named one
    // means the target may be half written and the temporary holds the full output.
    case OutputFault::Kind::Copy:
      return f.shown + ": can not write the output into " + f.target +
             " in place (it has other hard links)" + reason +
             (f.temporary.empty()
                  ? "; it was left as it was"
                  : "; it may be incomplete, and the whole output is kept in " + f.temporary);
  }
  return f.shown + ": failed";
}

std::string TextWriter::outputFaults(const std::vector<OutputFault>& faults) const {
  std::string lines;
  for (const OutputFault& f : faults) {
    // Line ends go between faults only, so the result has none at its end and an empty list gives
    // an empty string. Testing `lines` is enough to spot the first fault, as no fault text is ever
    // empty.
    if (!lines.empty()) lines += '\n';
    lines += outputFault(f);
  }
  return lines;
}

std::string TextWriter::metricsUnreadable(const std::string& file, int error) const {
  return file + ": can not read this metrics file" + (error != 0 ? ": " + reasonOf(error) : "");
}

// The fault lies in the file in either case; atEnd only adds what became of this run's row.
std::string TextWriter::metricsNoLineEnd(const std::string& file, bool atEnd) const {
  return file +
         ": the last line has no line end (a row cut short?); a row appended now would be glued "
         "onto it: end or remove that line" +
         (atEnd ? "; the row of this run was not added" : "");
}

std::string TextWriter::metricsOtherHeader(const std::string& file) const {
  return file +
         ": the first line is not the metrics header; append to a file of this program's metrics "
         "only";
}

// Unlike metricsOtherHeader, this speaks of a header that was there before and tells that the
// run's row is lost.
std::string TextWriter::metricsHeaderChanged(const std::string& file) const {
  return file +
         ": the first line is no longer the metrics header; the row of this run was not added";
}

std::string TextWriter::metricsRowFailed(const std::string& file) const {
  return file + ": write failed; the row of this run was not added";
}

// Only words the fault; the caller compares the numbers. Number 12 with a trace of one packet ends
// in "has 1 packet".
std::string TextWriter::explainBeyondTrace(std::uint64_t number, std::uint64_t packets,
                                           const std::string& file) const {
  return "--explain " + std::to_string(number) + ": the trace " + file + " has " +
         std::to_string(packets) + (packets == 1 ? " packet" : " packets");
}

}  // namespace skipclass
