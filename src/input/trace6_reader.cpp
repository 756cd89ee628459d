/*
 * Turns the bytes of an IPv6 trace into packets, one line at a time, and turns a packet into the
 * keys an index searches by. The chunked readTrace6 cuts the stream into lines, joining those
 * split between chunks, and gives each to Trace6Parser, which checks it, updates the shared
 * Trace6Data and calls the sink. The first packet line fixes the column count and label base for
 * the rest, so lines must be parsed in file order. The overload without a sink runs the same path
 * with one that collects the packets.
 */
#include "input/trace6_reader.h"

#include <array>
#include <optional>
#include <string>

#include "input/token_text.h"
#include "rules/run_fault.h"

namespace skipclass {

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 16;
constexpr std::size_t kLongestLine = std::size_t{1} << 20;
constexpr std::size_t kMostValues = 7;

// Named in the order of a seven-value line; a six-value line has its label where the flags stand
// here, which refuse allows for.
constexpr std::array<const char*, kMostValues> kColumns = {
    "source address", "destination address", "source port", "destination port",
    "protocol",       "flags",               "label"};

// The fields of the three number columns after the addresses, which a packet's value must
// fit in for a rule to match it there.
constexpr std::array<Field, 3> kNumberFields = {Field::SrcPort, Field::DstPort, Field::Protocol};

// Holds the caller's trace and sink by reference and the file name as a view, so all three must
// outlive it. What carries over from line to line (columns, label base, packet count) is kept in
// the trace.
class Trace6Parser {
 public:
  Trace6Parser(Trace6Data& trace, std::string_view fileName, const TraceLabels& labels,
               std::size_t maxPackets, const Packet6Sink& sink)
      : trace_(trace), fileName_(fileName), labels_(labels), maxPackets_(maxPackets), sink_(sink) {}

  // One line's text, without its line end; `line` counts from 1.
  void parse(std::string_view text, std::size_t line) {
    // Views into `text`, so good only during this call.
    std::array<std::string_view, kMostValues> tok;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
      while (i < text.size() && isTokenSpace(text[i])) ++i;
      const std::size_t start = i;
      while (i < text.size() && !isTokenSpace(text[i])) ++i;
      if (i > start) {
        if (count < kMostValues) tok[count] = text.substr(start, i - start);
        // Counts on past the seventh value, which is not stored, so that the refusal can give the
        // line's true number of values.
        ++count;
      }
    }
    if (count == 0) return;
    const std::string where = std::string(fileName_) + ": line " + std::to_string(line) + ": ";
    if (count < 5 || count > kMostValues) {
      throw RunFault(where + "has " + std::to_string(count) +
                     " values; an IPv6 packet line has 5, 6 or 7");
    }
    const int columns = static_cast<int>(count);
    // Zero columns means that no packet line has been seen yet. The label base is set here exactly
    // when there are more than five columns, which is what lets the later code dereference it
    // without a test.
    if (trace_.columns == 0) {
      trace_.columns = columns;
      if (columns > 5) trace_.labelBase = labels_.base.value_or(columns == 6 ? 1 : 0);
    } else if (columns != trace_.columns) {
      throw RunFault(where + "has " + std::to_string(count) + " values, the lines before it " +
                     std::to_string(trace_.columns) + "; every packet line has the same number");
    }
    auto refuse = [&](std::size_t k, const std::string& what) {
      throw RunFault(where + kColumns[k == 5 && count == 6 ? 6 : k] + " \"" +
                     printableToken(tok[k]) + "\": " + what);
    };
    Packet6 p;
    for (std::size_t k : {0U, 1U}) {
      if (tok[k].find(':') == std::string_view::npos) {
        refuse(k, "is not an IPv6 address (a trace line of the other family?)");
      }
      const std::optional<Address6> a = parseAddress6(tok[k], fault_);
      if (!a) refuse(k, fault_);
      (k == 0 ? p.src : p.dst) = *a;
    }
    // Holds the values after the addresses, so column k is at k - 2: ports and protocol at 0 to 2,
    // and the label last, at count - 3 (3 of six values, 4 of seven).
    std::array<std::uint32_t, 5> values{};
    for (std::size_t k = 2; k < count; ++k) {
      std::uint64_t v = 0;
      for (char c : tok[k]) {
        // Tested at each digit: v is below 2^32 before the multiplication, so the 64-bit product
        // cannot wrap however long the token is, and leading zeros do no harm.
        if (c < '0' || c > '9' || (v = v * 10 + static_cast<std::uint64_t>(c - '0')) > 0xFFFFFFFFU) {
          refuse(k, "not an unsigned decimal number below 4294967296");
        }
      }
      values[k - 2] = static_cast<std::uint32_t>(v);
    }
    p.srcPort = values[0];
    p.dstPort = values[1];
    p.protocol = values[2];
    if (count == 7) p.flags = values[3];
    if (count > 5) {
      const std::uint32_t label = values[count - 3];
      const auto base = static_cast<std::uint32_t>(*trace_.labelBase);
      if (labels_.rules == 0) refuse(count - 1, "names no rule: no rules were read");
      // `label < base` comes first because the unsigned subtraction would wrap. With base 1 and 10
      // rules, 0 is refused, 10 passes as 9, and 11 is refused.
      if (label < base || label - base >= labels_.rules) {
        refuse(count - 1, "names no rule: with the first rule numbered " + std::to_string(base) +
                              ", the " + std::to_string(labels_.rules) + " rules are " +
                              std::to_string(base) + " to " +
                              std::to_string(base + labels_.rules - 1));
      }
    }
    // Tested before anything is stored: with a limit of 3, the fourth packet line throws, after
    // its own values have been checked.
    if (trace_.count == maxPackets_) {
      throw PacketLimitPassed(where + "more packets than fit in the memory this process may use (" +
                                  std::to_string(maxPackets_) + " packets)",
                              maxPackets_);
    }
    for (std::size_t k = 0; k < kNumberFields.size(); ++k) noteOutOfField(kNumberFields[k], values[k], line);
    if (count > 5) trace_.labels.push_back(values[count - 3] - static_cast<std::uint32_t>(*trace_.labelBase));
    ++trace_.count;
    // Called last, when the count and label already include this packet. The packet is a local, so
    // a sink that keeps it must copy it.
    sink_(p);
  }

 private:
  // A value above what its field holds: counted, the first noted.
  void noteOutOfField(Field f, std::uint32_t value, std::size_t line) {
    const FieldSpec& spec = info(f);
    // The width test guards the shift, since shifting a 32-bit value by 32 is undefined. For a
    // 16-bit field 65535 gives 0 and passes, while 65536 gives 1 and is noted with 65535 as the
    // most.
    if (spec.keyBits >= 32 || value >> spec.keyBits == 0) return;
    OutOfFieldValues& notes = trace_.outOfField;
    if (notes.count++ == 0) {
      notes.line = line;
      notes.field = std::string(spec.title);
      notes.value = value;
      notes.most = (std::uint32_t{1} << spec.keyBits) - 1;
    }
  }

  Trace6Data& trace_;
  std::string_view fileName_;
  const TraceLabels labels_;
  const std::size_t maxPackets_;
  const Packet6Sink& sink_;
  std::string fault_;
};

}  // namespace

Trace6Data readTrace6(std::istream& in, std::string_view fileName, const TraceLabels& labels,
                      std::size_t maxPackets, const Packet6Sink& sink) {
  Trace6Data trace;
  Trace6Parser parser(trace, fileName, labels, maxPackets, sink);
  std::vector<char> chunk(kChunkBytes);
  std::string cut;       // the start of a line that the last chunk ended inside
  bool afterCr = false;  // the last chunk ended with "\r": a "\n" first in this one ends nothing
  bool first = true;
  std::size_t line = 0;
  // `line` counts the lines already parsed, so the one still being gathered is line + 1.
  auto tooLong = [&] {
    throw RunFault(std::string(fileName) + ": line " + std::to_string(line + 1) +
                   ": a line of more than " + std::to_string(kLongestLine) +
                   " bytes; this is not a trace file");
  };
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) throw RunFault(std::string(fileName) + ": read error");
    const std::string_view bytes(chunk.data(), got);
    if (first) {
      first = false;
      if (const std::string mark = byteOrderMark(bytes); !mark.empty()) {
        throw RunFault(byteOrderMarkRefusal(fileName, mark));
      }
    }
    // A short read is not taken as the end; only a read that gives nothing is. Past this point
    // bytes[0] exists.
    if (got == 0) break;
    std::size_t at = 0;
    if (afterCr && bytes[0] == '\n') at = 1;
    afterCr = false;
    // "\n", "\r\n" and a lone "\r" end a line.
    while (at < bytes.size()) {
      const std::size_t end = bytes.find_first_of("\r\n", at);
      if (end == std::string_view::npos) {
        // Checked before appending, so `cut` never grows beyond the limit, even when the file has
        // no line ends at all.
        if (cut.size() + (bytes.size() - at) > kLongestLine) tooLong();
        cut.append(bytes.substr(at));
        break;
      }
      std::string_view text = bytes.substr(at, end - at);
      // A line that lies within one chunk is parsed in place; only one begun in an earlier chunk
      // is joined in `cut`. `text` then views `cut`, which must not be cleared until parse
      // returns.
      if (!cut.empty()) {
        if (cut.size() + text.size() > kLongestLine) tooLong();
        cut.append(text);
        text = cut;
      } else if (text.size() > kLongestLine) {
        tooLong();
      }
      parser.parse(text, ++line);
      cut.clear();
      at = end + 1;
      if (bytes[end] == '\r') {
        if (at < bytes.size()) {
          if (bytes[at] == '\n') ++at;
        } else {
          afterCr = true;
        }
      }
    }
  }
  if (!cut.empty()) parser.parse(cut, ++line);  // a last line without its line end
  return trace;
}

Trace6Data readTrace6(std::istream& in, std::string_view fileName, const TraceLabels& labels,
                      std::size_t maxPackets) {
  std::vector<Packet6> packets;
  Trace6Data trace =
      readTrace6(in, fileName, labels, maxPackets, [&](const Packet6& p) { packets.push_back(p); });
  // The sink form leaves `packets` empty, so the collected ones are moved in once the whole trace
  // has been read.
  trace.packets = std::move(packets);
  return trace;
}

PacketKeys packetKeys(const Packet6& p) {
  // Starts at zero, so fields not set below have key 0. The packet's flags do not enter the keys.
  PacketKeys keys{};
  for (std::size_t w = 0; w < 4; ++w) {
    keys[fieldPos(kAddressWords[0][w])] = p.src[w];
    keys[fieldPos(kAddressWords[1][w])] = p.dst[w];
  }
  keys[fieldPos(Field::SrcPort)] = p.srcPort;
  keys[fieldPos(Field::DstPort)] = p.dstPort;
  keys[fieldPos(Field::Protocol)] = p.protocol;
  return keys;
}

}  // namespace skipclass
