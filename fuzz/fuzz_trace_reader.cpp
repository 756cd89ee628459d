// Fuzzes readTrace with arbitrary bytes as the trace. Whatever the bytes, readTrace either
// returns the packets or refuses the trace with an RunFault; any other exception, a
// crash, a hang or a sanitizer report is a finding. Both outcomes are held against an
// independent reading of the format (oracle.h): the same packets, the warning for a
// trailing incomplete packet, a refusal message naming the line and the token.
//
// The reader takes its input in chunks of 64 KiB, so every input is read twice: as it is,
// and behind enough blanks that the chunk boundary falls in the middle of it (blanks do
// not change lines, so both readings must agree).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "input/trace_reader.h"
#include "fuzz_check.h"
#include "oracle.h"
#include "rules/run_fault.h"
#include "report/output.h"

using namespace skipclass;

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 16;  // the reader's chunk size

void readAndCheck(const std::string& text, const oracle::TraceVerdict& expected) {
  std::istringstream in(text);
  std::ostringstream errors;
  std::vector<packetHeaderbystamp> packets;
  try {
    const TraceData trace = readTraceFile(in, "MyFilters_trace.txt", TraceForm::Tokens);
    packets = trace.packets;
    if (trace.droppedValues > 0) {
      TextWriter().incompletePacket(errors, "MyFilters_trace.txt", trace.droppedValues);
    }
  } catch (const RunFault& e) {
    FUZZ_CHECK(!expected.ok, "a trace of the format was refused");
    if (expected.byteOrderMark) {
      FUZZ_CHECK(fuzzcheck::startsWith(e.what(), "MyFilters_trace.txt: line 1: the file starts "
                                                 "with a UTF-") &&
                     std::string_view(e.what()).find("byte order mark") != std::string_view::npos,
                 "a trace behind a byte order mark, but the message does not say so");
      return;
    }
    const std::string start = "MyFilters_trace.txt: line " + std::to_string(expected.faultLine) +
                              ": bad value \"" + oracle::shown(expected.faultToken) + "\"";
    FUZZ_CHECK(fuzzcheck::startsWith(e.what(), start),
               "message does not name the file, the line and the first bad token");
    FUZZ_CHECK(std::string_view(e.what()).back() == '\n', "message does not end its line");
    return;
  }
  FUZZ_CHECK(expected.ok, "a trace breaking the format was read");
  FUZZ_CHECK(packets == expected.packets, "packets differ from the format's reading");
  FUZZ_CHECK(oracle::traceWarningOk(errors.str(), expected.dropped),
             "warning for a trailing incomplete packet missing, wrong or unasked for");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const oracle::TraceVerdict expected = oracle::trace(text);
  readAndCheck(text, expected);
  if (size > 1 && size < kChunkBytes) {
    // Blanks in front change no line, but a byte order mark is one only at the start.
    const std::string shifted = std::string(kChunkBytes - size / 2, ' ') + text;
    readAndCheck(shifted, oracle::byteOrderMark(text) ? oracle::trace(shifted) : expected);
  }
  return 0;
}
