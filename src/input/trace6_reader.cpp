#include "input/trace6_reader.h"

#include <array>
#include <iterator>
#include <optional>
#include <string>

#include "input/token_text.h"
#include "rules/run_fault.h"

namespace skipclass {

namespace {

constexpr std::array<const char*, 7> kColumns = {
    "source address", "destination address", "source port", "destination port",
    "protocol",       "flags",               "label"};

}  // namespace

Trace6Data readTrace6(std::istream& in, std::string_view fileName, const TraceLabels& labels) {
  Trace6Data trace;
  std::string bytes;
  {
    // The whole text once, then line by line ("\n", "\r\n" and a lone "\r" end a line).
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw RunFault(std::string(fileName) + ": read error");
  }
  if (const std::string mark = byteOrderMark(bytes); !mark.empty()) {
    throw RunFault(byteOrderMarkRefusal(fileName, mark));
  }
  std::size_t lineNumber = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    ++lineNumber;
    std::size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view text(bytes.data() + at, end - at);
    at = end + (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() &&
                        bytes[end + 1] == '\n'
                    ? 2
                    : 1);
    std::vector<std::string_view> tok;
    for (std::size_t i = 0; i < text.size();) {
      while (i < text.size() && isTokenSpace(text[i])) ++i;
      const std::size_t start = i;
      while (i < text.size() && !isTokenSpace(text[i])) ++i;
      if (i > start) tok.push_back(text.substr(start, i - start));
    }
    if (tok.empty()) continue;
    const std::string where = std::string(fileName) + ": line " + std::to_string(lineNumber) + ": ";
    const int count = static_cast<int>(tok.size());
    if (count < 5 || count > 7) {
      throw RunFault(where + "has " + std::to_string(count) +
                     " values; an IPv6 packet line has 5, 6 or 7");
    }
    if (trace.columns == 0) {
      trace.columns = count;
      if (count > 5) trace.labelBase = labels.base.value_or(count == 6 ? 1 : 0);
    } else if (count != trace.columns) {
      throw RunFault(where + "has " + std::to_string(count) + " values, the lines before it " +
                     std::to_string(trace.columns) + "; every packet line has the same number");
    }
    auto refuse = [&](std::size_t k, const std::string& what) {
      throw RunFault(where + kColumns[k == 5 && count == 6 ? 6 : k] + " \"" +
                     printableToken(tok[k]) + "\": " + what);
    };
    Packet6 p;
    std::string fault;
    for (std::size_t k : {0U, 1U}) {
      if (tok[k].find(':') == std::string_view::npos) {
        refuse(k, "is not an IPv6 address (a trace line of the other family?)");
      }
      const std::optional<Address6> a = parseAddress6(tok[k], fault);
      if (!a) refuse(k, fault);
      (k == 0 ? p.src : p.dst) = *a;
    }
    std::array<std::uint32_t, 5> values{};
    for (std::size_t k = 2; k < tok.size(); ++k) {
      std::uint64_t v = 0;
      for (char c : tok[k]) {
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
      const std::uint32_t label = values[static_cast<std::size_t>(count - 3)];
      const auto base = static_cast<std::uint32_t>(*trace.labelBase);
      if (labels.rules == 0) {
        refuse(static_cast<std::size_t>(count - 1), "names no rule: no rules were read");
      }
      if (label < base || label - base >= labels.rules) {
        refuse(static_cast<std::size_t>(count - 1),
               "names no rule: with the first rule numbered " + std::to_string(base) + ", the " +
                   std::to_string(labels.rules) + " rules are " + std::to_string(base) + " to " +
                   std::to_string(base + labels.rules - 1));
      }
      trace.labels.push_back(label - base);
    }
    trace.packets.push_back(p);
  }
  return trace;
}

PacketKeys packetKeys(const Packet6& p) {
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
