// Fuzzes the IPv6 trace reader (readTrace6), which reads its file in 64 KiB chunks and hands
// each packet on as its line is read. The first input byte chooses how labels name rules:
// bits 0-1 the base (0 and 3: none given, so 1 for 6 columns and 0 for 7; 1: base 0; 2: base
// 1), bits 2-7 the number of rules (0..63). The second byte below 0x80 leaves the packets
// unbounded; from 0x80 its low seven bits are the most packets the reader may hand on. The rest
// is the trace.
//
// Whatever the bytes, the reader returns the trace or refuses it with a RunFault naming the
// file and a line; any other exception, a crash or a sanitizer report is a finding. What it
// returns holds together (a packet a label, no more packets than allowed, the packets kept
// those handed on), and the same text behind blanks that put the chunk boundary in the
// middle of it reads to the same packets or the same refusal.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "input/token_text.h"
#include "input/trace6_reader.h"
#include "rules/run_fault.h"

using namespace skipclass;

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 16;  // the reader's chunk size

// The trace read, or the refusal's text.
std::variant<Trace6Data, std::string> read(const std::string& text, const TraceLabels& labels,
                                           std::size_t maxPackets) {
  std::istringstream in(text);
  std::vector<Packet6> handed;
  try {
    Trace6Data trace = readTrace6(in, "trace6.txt", labels, maxPackets,
                                  [&](const Packet6& p) { handed.push_back(p); });
    FUZZ_CHECK(trace.packets.empty(), "packets kept that went to the sink");
    FUZZ_CHECK(trace.count == handed.size(), "the count is not the packets handed on");
    FUZZ_CHECK(trace.count <= maxPackets, "more packets than allowed");
    FUZZ_CHECK(trace.labels.size() == (trace.columns > 5 ? trace.count : 0),
               "not one label a packet of a labelled trace");
    for (std::uint32_t label : trace.labels) FUZZ_CHECK(label < labels.rules, "a label past the rules");
    FUZZ_CHECK(trace.outOfField.count <= 3 * trace.count, "more values above their field than values");
    std::istringstream again(text);
    const Trace6Data kept = readTrace6(again, "trace6.txt", labels, maxPackets);
    FUZZ_CHECK(kept.packets == handed, "the packets kept are not those handed on");
    trace.packets = std::move(handed);
    return trace;
  } catch (const RunFault& e) {
    const std::string message = e.what();
    FUZZ_CHECK(fuzzcheck::startsWith(message, "trace6.txt: "), "a refusal that does not name the file");
    FUZZ_CHECK(message.back() == '\n', "a refusal that does not end its line");
    return message;
  }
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
  const auto whole = read(text, labels, maxPackets);
  // Blanks in front change no line and no token, but a byte order mark is one only at the start.
  if (text.size() > 1 && text.size() < kChunkBytes && byteOrderMark(text).empty()) {
    const std::string shifted = std::string(kChunkBytes - text.size() / 2, ' ') + text;
    const auto cut = read(shifted, labels, maxPackets);
    FUZZ_CHECK(whole.index() == cut.index(), "read whole and cut by a chunk's end, one refused");
    if (const auto* message = std::get_if<std::string>(&whole)) {
      FUZZ_CHECK(*message == std::get<std::string>(cut), "another refusal when cut by a chunk's end");
    } else {
      const Trace6Data& a = std::get<Trace6Data>(whole);
      const Trace6Data& b = std::get<Trace6Data>(cut);
      FUZZ_CHECK(a.packets == b.packets && a.labels == b.labels && a.columns == b.columns &&
                     a.labelBase == b.labelBase && a.outOfField.count == b.outOfField.count &&
                     a.outOfField.line == b.outOfField.line,
                 "another reading when cut by a chunk's end");
    }
  }
  return 0;
}
