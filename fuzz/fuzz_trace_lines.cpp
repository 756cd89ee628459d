// Fuzzes the line form of the trace (readTraceFile with TraceForm::Lines), the form of
// research runs. The first input byte chooses how labels name rules: bits 0-1 the base
// (0 and 3: none given, so 1 for 6 columns and 0 for 7; 1: base 0; 2: base 1), bits 2-7
// the number of rules (0..63). The second byte below 0x80 leaves the packets unbounded;
// from 0x80 its low seven bits are the most packets the reader may store. The rest is the
// trace.
//
// Whatever the bytes, the reader returns the trace or refuses it with an RunFault; any
// other exception, a crash or a sanitizer report is a finding. Both outcomes are held
// against the independent reading of the line form (oracle.h): the same packets, columns
// and labels (less the base), nothing on the error stream, and a refusal naming the first
// bad line with what is wrong there. Like the token form the input is read twice, once
// behind blanks that put the reader's 64 KiB chunk boundary in the middle of it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "input/trace_reader.h"
#include "fuzz_check.h"
#include "oracle.h"
#include "rules/run_fault.h"

using namespace skipclass;

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 16;  // the reader's chunk size

void checkMessage(const std::string& message, const oracle::TraceLinesVerdict& expected) {
  using Fault = oracle::TraceLinesVerdict::Fault;
  const std::string start = "trace.txt: line " + std::to_string(expected.faultLine) + ": ";
  FUZZ_CHECK(fuzzcheck::startsWith(message, start),
             "message does not name the file and the first bad line");
  FUZZ_CHECK(message.back() == '\n', "message does not end its line");
  auto says = [&](const std::string& what) { return message.find(what) != std::string::npos; };
  switch (expected.fault) {
    case Fault::ByteOrderMark:
      FUZZ_CHECK(says("byte order mark"), "a byte order mark, but the message does not say so");
      break;
    case Fault::BadValue:
      FUZZ_CHECK(says("bad value \"" + oracle::shown(expected.faultToken) + "\""),
                 "a bad value, but the message does not name it");
      break;
    case Fault::MoreThanSeven:
      FUZZ_CHECK(says("more than 7 values"), "more than seven values, but the message says not");
      break;
    case Fault::TooFew:
    case Fault::OtherCount:
      FUZZ_CHECK(says("has " + std::to_string(expected.count) + " values"),
                 "a line of another value count, but the message does not say so");
      break;
    case Fault::Label:
      FUZZ_CHECK(says("label " + std::to_string(expected.label) + " names no rule"),
                 "a label naming no rule, but the message does not say so");
      break;
    case Fault::TooManyPackets:
      FUZZ_CHECK(says("more packets than fit"), "too many packets, but the message says not");
      break;
    case Fault::None:
      break;
  }
}

void readAndCheck(const std::string& text, const TraceLabels& labels, std::size_t maxPackets,
                  const oracle::TraceLinesVerdict& expected) {
  std::istringstream in(text);
  TraceData trace;
  try {
    trace =
        readTraceFile(in, "trace.txt", TraceForm::Lines, text.size(), maxPackets, labels);
  } catch (const RunFault& e) {
    FUZZ_CHECK(!expected.ok, "a trace of the line form was refused");
    checkMessage(e.what(), expected);
    return;
  }
  FUZZ_CHECK(expected.ok, "a trace breaking the line form was read");
  FUZZ_CHECK(trace.packets == expected.packets, "packets differ from the line form's reading");
  FUZZ_CHECK(trace.columns == expected.columns, "columns differ from the line form's reading");
  FUZZ_CHECK(trace.labels == expected.labels, "labels differ from the line form's reading");
  FUZZ_CHECK(trace.droppedValues == 0, "the line form dropped values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  TraceLabels labels;
  const int base = data[0] & 3;
  if (base == 1 || base == 2) labels.base = base - 1;
  labels.rules = data[0] >> 2;
  const std::size_t maxPackets =
      data[1] < 0x80 ? static_cast<std::size_t>(-1) : std::size_t{data[1] & 0x7FU};
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  const oracle::TraceLinesVerdict expected =
      oracle::traceLines(text, labels.base, labels.rules, maxPackets);
  readAndCheck(text, labels, maxPackets, expected);
  if (text.size() > 1 && text.size() < kChunkBytes) {
    // Blanks in front change no line, but a byte order mark is one only at the start.
    const std::string shifted = std::string(kChunkBytes - text.size() / 2, ' ') + text;
    readAndCheck(shifted, labels, maxPackets,
                 oracle::byteOrderMark(text)
                     ? oracle::traceLines(shifted, labels.base, labels.rules, maxPackets)
                     : expected);
  }
  return 0;
}
