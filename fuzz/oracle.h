// Independent readings of the two input formats, for the fuzz drivers to hold the
// program's readers against. Written from the formats alone, without the readers' code,
// so that a fault in a reader does not repeat itself here.
//
// Rule file (the token form): tokens split at white space, ten to a rule; tokens 1 and 2
// are [@]D.D.D.D/L (octets 0..255, L 0..32, at most 19 characters: a longer token is
// quoted as its first 20 characters and "..."), tokens 3, 5, 6, 8 begin with an optional
// sign and decimal digits whose value fits in a signed 32-bit integer (the rest of the
// token is ignored), token 9 holds hexadecimal digits at positions 2 and 3 (the value
// reading: one protocol) or is exactly 0xV/0xM with one or two hexadecimal digits each
// and M a run of leading ones (the mask reading: the protocols x with x & M == V & M);
// tokens 4, 7 and 10 are free. At most 485 rules. A last rule lacking only token 10 is
// complete. The rules come in file order; a run then orders them by combined prefix
// length, longest first, stably (priorityOrder).
//
// Trace: tokens split at white space, each a plain decimal number below 2^32, seven to a
// packet; 1 to 6 values left at the end are dropped. Lines, which only messages name, end
// at "\n", "\r\n" or a lone "\r". (A token of more than 1 MiB is refused; the fuzz inputs
// are shorter.)
//
// The line forms of research runs (ClassBench's):
// Rule lines: lines end at "\n", "\r\n" or a lone "\r"; a line of more than 1024 bytes is
// refused; blank lines are skipped; any other line holds 9 or 10 tokens: [@]D.D.D.D/L
// twice (the first starting with "@", the second not; an address with bits set below its
// length is read as its prefix, and a file read whole counts such tokens in one warning),
// lo ":" hi twice (plain decimal ports 0..65535, lo <= hi), the protocol as in the token
// form, an optional free tenth token.
// Trace lines: lines end at "\n", "\r\n" or a lone "\r"; blank lines are skipped; the first
// other line has 5, 6 or 7 values (plain decimal numbers below 2^32) and every later one as
// many; missing values are 0. With 6 or 7 columns the last is a label naming a rule: the
// first rule is numbered by the base given, or 1 for 6 columns and 0 for 7, and the label
// less the base must be below the number of rules.
//
// Every input file of either form that starts with a byte order mark is refused on line 1.
//
// Matching (firstMatch): the first rule of a list covering the packet in all five fields;
// under exact matching only when every value is an end point of a rule's range in its
// field.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "input/packet.h"
#include "fuzz_check.h"
#include "input/protocol.h"
#include "rules/rule.h"

using namespace skipclass;

namespace oracle {

inline constexpr std::size_t kMaxRules = 485;

struct Token {
  std::string_view text;
  std::size_t line;  // 1-based
};

// Tokens with the line each starts on. `lone_cr_ends_line`: whether a "\r" not followed by
// "\n" ends a line.
inline std::vector<Token> tokensWithLines(std::string_view text, bool lone_cr_ends_line) {
  std::vector<Token> out;
  std::size_t line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && fuzzcheck::isSpace(text[i])) {
      if (text[i] == '\n') ++line;
      if (lone_cr_ends_line && text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
        ++line;
      }
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && !fuzzcheck::isSpace(text[i])) ++i;
    if (i > start) out.push_back({text.substr(start, i - start), line});
  }
  return out;
}

// A token as messages show it: at most 40 characters, other bytes than printable ASCII
// as \xHH, "..." after a longer token.
inline std::string shown(std::string_view token) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (char c : token.substr(0, 40)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  if (token.size() > 40) out += "...";
  return out;
}

inline bool digit(char c) { return c >= '0' && c <= '9'; }

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Address {
  std::uint32_t address = 0;
  int length = 0;
};

inline std::optional<Address> address(std::string_view tok) {
  if (tok.size() > 19) return std::nullopt;
  std::size_t i = (!tok.empty() && tok[0] == '@') ? 1 : 0;
  auto number = [&](std::uint64_t limit) -> std::optional<std::uint64_t> {
    const std::size_t start = i;
    std::uint64_t v = 0;
    while (i < tok.size() && digit(tok[i])) v = v * 10 + static_cast<std::uint64_t>(tok[i++] - '0');
    if (i == start || v > limit) return std::nullopt;
    return v;
  };
  Address a;
  for (int octet = 0; octet < 4; ++octet) {
    const auto v = number(255);
    if (!v) return std::nullopt;
    a.address = (a.address << 8) | static_cast<std::uint32_t>(*v);
    const char want = octet < 3 ? '.' : '/';
    if (i == tok.size() || tok[i] != want) return std::nullopt;
    ++i;
  }
  const auto len = number(32);
  if (!len || i != tok.size()) return std::nullopt;
  a.length = static_cast<int>(*len);
  return a;
}

inline std::optional<std::int32_t> port(std::string_view tok) {
  std::size_t i = 0;
  bool negative = false;
  if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) negative = tok[i++] == '-';
  if (i == tok.size() || !digit(tok[i])) return std::nullopt;
  std::int64_t v = 0;
  for (; i < tok.size() && digit(tok[i]); ++i) {
    v = v * 10 + (tok[i] - '0');
    if (v > (std::int64_t{1} << 31)) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// "0x" (or "0X") and one or two hexadecimal digits: their value.
inline std::optional<std::uint32_t> hexNumber(std::string_view tok) {
  if (tok.size() < 3 || tok.size() > 4 || tok[0] != '0' || (tok[1] != 'x' && tok[1] != 'X')) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (char c : tok.substr(2)) {
    if (hexValue(c) < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(hexValue(c));
  }
  return v;
}

inline std::optional<KeyRange> protocol(std::string_view tok, ProtocolReading reading) {
  if (reading == ProtocolReading::Value) {
    if (tok.size() < 4 || hexValue(tok[2]) < 0 || hexValue(tok[3]) < 0) return std::nullopt;
    const auto v = static_cast<std::uint32_t>(hexValue(tok[2]) * 16 + hexValue(tok[3]));
    return KeyRange{v, v};
  }
  const std::size_t slash = tok.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto value = hexNumber(tok.substr(0, slash));
  const auto mask = hexNumber(tok.substr(slash + 1));
  if (!value || !mask) return std::nullopt;
  // The protocols x in 0..255 with x & mask == value & mask, by counting.
  std::optional<KeyRange> range;
  std::uint32_t count = 0;
  for (std::uint32_t x = 0; x < 256; ++x) {
    if ((x & *mask) != (*value & *mask)) continue;
    if (!range) range = KeyRange{x, x};
    range->hi = x;
    ++count;
  }
  // Only a run of leading ones gives a range without holes.
  if (!range || range->hi - range->lo + 1 != count) return std::nullopt;
  return range;
}

inline KeyRange addressRange(const Address& a) {
  const std::uint32_t mask = a.length == 0 ? 0 : ~std::uint32_t{0} << (32 - a.length);
  return {a.address & mask, (a.address & mask) | ~mask};
}

// Whether the address has bits set below its prefix length (10.1.2.3/16).
inline bool hostBits(const Address& a) { return a.address != addressRange(a).lo; }

// Whether a file starts with a byte order mark (UTF-8 EF BB BF, UTF-16 FF FE or FE FF), which
// both readers refuse in both forms by a message naming it, on line 1.
inline bool byteOrderMark(std::string_view text) {
  for (std::string_view mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
    if (text.substr(0, mark.size()) == mark) return true;
  }
  return false;
}

// A rule as a message quotes it: "..." after a cut address token.
inline std::string quoted(std::string_view tok, bool address) {
  if (address && tok.size() > 19) return "\"" + shown(tok.substr(0, 20)) + "...\"";
  return "\"" + shown(tok) + "\"";
}

struct RuleVerdict {
  bool ok = false;
  // When refused: more than kMaxRules rules, or rule `faultRule` (1-based) starting on
  // `faultLine` has the bad or missing token `faultToken`.
  bool tooMany = false;
  std::size_t faultRule = 0;
  std::size_t faultLine = 0;
  std::optional<std::string> faultToken;  // as quoted; nullopt: the file ended inside the rule
  bool byteOrderMark = false;  // refused on line 1 for it
  // When read: the rules in file order.
  RuleList rules;
};

inline RuleVerdict rules(std::string_view text, ProtocolReading reading = ProtocolReading::Value) {
  RuleVerdict v;
  if (byteOrderMark(text)) {
    v.byteOrderMark = true;
    v.faultLine = 1;
    return v;
  }
  const std::vector<Token> toks = tokensWithLines(text, true);
  const std::size_t count = (toks.size() + 9) / 10;
  for (std::size_t r = 0; r < count; ++r) {
    v.faultRule = r + 1;
    v.faultLine = toks[10 * r].line;
    if (r == kMaxRules) {
      v.tooMany = true;
      return v;
    }
    std::vector<std::string_view> t;
    for (std::size_t k = 0; k < 10 && 10 * r + k < toks.size(); ++k)
      t.push_back(toks[10 * r + k].text);
    Rule rule;
    rule.filePosition = r;
    for (std::size_t k : {0, 1, 2, 4, 5, 7, 8}) {
      if (k >= t.size()) return v;  // the file ends inside the rule
      bool good = false;
      if (k < 2) {
        if (const auto a = address(t[k])) {
          rule.field[k] = addressRange(*a);
          (k == 0 ? rule.srcPrefixLen : rule.dstPrefixLen) = a->length;
          good = true;
        }
      } else if (k == 8) {
        if (const auto p = protocol(t[k], reading)) {
          rule.field[4] = *p;
          good = true;
        }
      } else if (const auto p = port(t[k])) {
        KeyRange& ports = rule.field[k < 5 ? 2 : 3];
        (k == 2 || k == 5 ? ports.lo : ports.hi) = static_cast<std::uint32_t>(*p);
        good = true;
      }
      if (!good) {
        v.faultToken = quoted(t[k], k < 2);
        return v;
      }
    }
    v.rules.push_back(rule);
  }
  v.ok = true;
  return v;
}

// The rules in a run's priority order: longer combined prefix length first, ties in file
// order.
inline RuleList priorityOrder(RuleList rules) {
  std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) {
    return std::int64_t{a.srcPrefixLen} + a.dstPrefixLen >
           std::int64_t{b.srcPrefixLen} + b.dstPrefixLen;
  });
  return rules;
}

struct TraceVerdict {
  bool ok = false;
  std::size_t faultLine = 0;  // when refused: the first bad token and its line
  std::string_view faultToken;
  std::vector<packetHeaderbystamp> packets;
  std::size_t dropped = 0;  // values of a trailing incomplete packet
  bool byteOrderMark = false;  // refused on line 1 for it
};

inline TraceVerdict trace(std::string_view text) {
  TraceVerdict v;
  if (byteOrderMark(text)) {
    v.byteOrderMark = true;
    v.faultLine = 1;
    return v;
  }
  std::vector<std::uint32_t> values;
  for (const Token& t : tokensWithLines(text, true)) {
    std::uint64_t n = 0;
    bool good = true;
    for (char c : t.text) {
      if (!digit(c)) {
        good = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
      if (n > UINT32_MAX) {
        good = false;
        break;
      }
    }
    if (!good) {
      v.faultLine = t.line;
      v.faultToken = t.text;
      return v;
    }
    values.push_back(static_cast<std::uint32_t>(n));
  }
  for (std::size_t i = 0; i + 7 <= values.size(); i += 7) {
    v.packets.push_back({values[i],
                         values[i + 1],
                         values[i + 2],
                         values[i + 3],
                         values[i + 4],
                         values[i + 5],
                         values[i + 6],
                         {}});
  }
  v.dropped = values.size() % 7;
  v.ok = true;
  return v;
}

// Whether `errors` is exactly one warning line about `dropped` dropped values (nothing
// at all for 0).
inline bool traceWarningOk(std::string_view errors, std::size_t dropped) {
  if (dropped == 0) return errors.empty();
  const std::string count = " " + std::to_string(dropped) + (dropped == 1 ? " value " : " values ");
  return fuzzcheck::startsWith(errors, "MyFilters_trace.txt: warning") &&
         errors.find(count) != std::string_view::npos && errors.back() == '\n' &&
         std::count(errors.begin(), errors.end(), '\n') == 1;
}

// The lines of an input file: "\n", "\r\n" and a lone "\r" end a line; a last line without
// its end counts.
inline std::vector<std::string_view> fileLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    lines.push_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return lines;
}

// A port of the line form: decimal digits only, at most 65535.
inline std::optional<std::uint32_t> plainPort(std::string_view tok) {
  std::uint32_t v = 0;
  for (char c : tok) {
    if (!digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return tok.empty() ? std::nullopt : std::optional<std::uint32_t>(v);
}

struct RuleLinesVerdict {
  bool ok = false;
  // When refused: the line, and what is wrong with it.
  std::size_t faultLine = 0;
  enum class Fault { None, ByteOrderMark, TooLong, TokenCount, Token, TooMany } fault = Fault::None;
  std::size_t tokenCount = 0;  // for TokenCount
  RuleList rules;              // when read: in file order
  std::size_t hostBits = 0;    // when read: address tokens with bits below their prefix length
  std::size_t maskedBits = 0;  // when read with masks: protocol values with bits where the mask is 0
};

// Whether a protocol token of the mask form has value bits where its mask is 0 (0x06/0x00).
inline bool maskedBits(std::string_view tok) {
  const std::size_t slash = tok.find('/');
  if (slash == std::string_view::npos) return false;
  const auto value = hexNumber(tok.substr(0, slash));
  const auto mask = hexNumber(tok.substr(slash + 1));
  return value && mask && (*value & ~*mask & 0xFFU) != 0;
}

inline RuleLinesVerdict ruleLines(std::string_view text, ProtocolReading reading,
                                  std::size_t maxRules = static_cast<std::size_t>(-1)) {
  using Fault = RuleLinesVerdict::Fault;
  RuleLinesVerdict v;
  if (byteOrderMark(text)) {
    v.fault = Fault::ByteOrderMark;
    v.faultLine = 1;
    return v;
  }
  const std::vector<std::string_view> lines = fileLines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    v.faultLine = n + 1;
    if (lines[n].size() > 1024) {
      v.fault = Fault::TooLong;
      return v;
    }
    const std::vector<std::string_view> t = fuzzcheck::tokens(lines[n]);
    if (t.empty()) continue;
    if (t.size() != 9 && t.size() != 10) {
      v.fault = Fault::TokenCount;
      v.tokenCount = t.size();
      return v;
    }
    v.fault = Fault::Token;
    Rule rule;
    rule.filePosition = v.rules.size();
    if (t[0][0] != '@' || t[1][0] == '@') return v;
    std::size_t lineHostBits = 0;
    for (std::size_t k : {0, 1}) {
      const auto a = address(t[k]);
      if (!a) return v;
      lineHostBits += hostBits(*a) ? 1 : 0;
      rule.field[k] = addressRange(*a);
      (k == 0 ? rule.srcPrefixLen : rule.dstPrefixLen) = a->length;
    }
    for (std::size_t f : {2, 3}) {
      const std::size_t lo = f == 2 ? 2 : 5;
      const auto low = plainPort(t[lo]);
      const auto high = plainPort(t[lo + 2]);
      if (!low || !high || t[lo + 1] != ":" || *low > *high) return v;
      rule.field[f] = {*low, *high};
    }
    const auto p = protocol(t[8], reading);
    if (!p) return v;
    rule.field[4] = *p;
    if (v.rules.size() == maxRules) {
      v.fault = Fault::TooMany;
      return v;
    }
    v.rules.push_back(rule);
    v.hostBits += lineHostBits;
    if (reading == ProtocolReading::Mask && maskedBits(t[8])) ++v.maskedBits;
  }
  v.fault = Fault::None;
  v.ok = true;
  return v;
}

// A value of the trace: a plain decimal number below 2^32.
inline std::optional<std::uint32_t> traceValue(std::string_view tok) {
  std::uint64_t n = 0;
  for (char c : tok) {
    if (!digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

struct TraceLinesVerdict {
  bool ok = false;
  // When refused: the line, and what is wrong with it.
  std::size_t faultLine = 0;
  enum class Fault {
    None,
    ByteOrderMark,
    BadValue,
    MoreThanSeven,
    TooFew,
    OtherCount,
    Label,
    TooManyPackets
  } fault = Fault::None;
  std::string_view faultToken;  // BadValue
  std::size_t count = 0;        // TooFew, OtherCount: the values of the line
  std::uint32_t label = 0;      // Label: as written
  int columns = 0;              // 0 when no line has values
  std::vector<packetHeaderbystamp> packets;
  std::vector<std::uint32_t> labels;  // per packet, the labelled rule from 0; empty for none
};

// `maxPackets`: a packet line beyond this many is refused.
inline TraceLinesVerdict traceLines(std::string_view text, std::optional<int> base,
                                    std::size_t rules,
                                    std::size_t maxPackets = static_cast<std::size_t>(-1)) {
  using Fault = TraceLinesVerdict::Fault;
  TraceLinesVerdict v;
  if (byteOrderMark(text)) {
    v.fault = Fault::ByteOrderMark;
    v.faultLine = 1;
    return v;
  }
  std::size_t line = 0;
  for (const std::string_view lineText : fileLines(text)) {
    v.faultLine = ++line;
    const std::vector<std::string_view> t = fuzzcheck::tokens(lineText);
    std::uint32_t values[7] = {};
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (k == 7) {
        v.fault = Fault::MoreThanSeven;
        return v;
      }
      const auto value = traceValue(t[k]);
      if (!value) {
        v.fault = Fault::BadValue;
        v.faultToken = t[k];
        return v;
      }
      values[k] = *value;
    }
    if (t.empty()) continue;
    v.count = t.size();
    if (v.columns == 0) {
      if (t.size() < 5) {
        v.fault = Fault::TooFew;
        return v;
      }
      v.columns = static_cast<int>(t.size());
    } else if (t.size() != static_cast<std::size_t>(v.columns)) {
      v.fault = Fault::OtherCount;
      return v;
    }
    if (v.columns > 5) {
      const std::int64_t first = base.value_or(v.columns == 6 ? 1 : 0);
      const std::int64_t label = values[v.columns - 1];
      if (label < first || label - first >= static_cast<std::int64_t>(rules)) {
        v.fault = Fault::Label;
        v.label = values[v.columns - 1];
        return v;
      }
      v.labels.push_back(static_cast<std::uint32_t>(label - first));
    }
    if (v.packets.size() == maxPackets) {
      v.fault = Fault::TooManyPackets;
      return v;
    }
    v.packets.push_back(
        {values[0], values[1], values[2], values[3], values[4], values[5], values[6], {}});
  }
  v.ok = true;
  return v;
}

// The five header values of a packet in field order.
inline std::array<std::uint32_t, 5> valuesOf(const packetHeaderbystamp& p) {
  return {p.srcIp, p.dstIp, p.srcPort, p.dstPort, p.protocol};
}

inline bool covers(const Rule& r, const packetHeaderbystamp& p) {
  const std::array<std::uint32_t, 5> v = valuesOf(p);
  for (std::size_t f = 0; f < 5; ++f) {
    if (v[f] < r.field[f].lo || v[f] > r.field[f].hi) return false;
  }
  return true;
}

inline constexpr std::size_t kNoRule = static_cast<std::size_t>(-1);

// The end points of the rules' ranges in each field: the keys of the index.
struct EndPoints {
  std::set<std::uint32_t> field[5];

  explicit EndPoints(const RuleList& rules) {
    for (const Rule& r : rules) {
      for (std::size_t f = 0; f < 5; ++f) field[f].insert({r.field[f].lo, r.field[f].hi});
    }
  }
  bool allKeys(const packetHeaderbystamp& p) const {
    const std::array<std::uint32_t, 5> v = valuesOf(p);
    for (std::size_t f = 0; f < 5; ++f) {
      if (field[f].count(v[f]) == 0) return false;
    }
    return true;
  }
};

// The position in `rules` of the first rule matching the packet, or kNoRule. `points`
// are the end points of `rules` (for exact matching).
inline std::size_t firstMatch(const RuleList& rules, const EndPoints& points,
                              const packetHeaderbystamp& p, bool exact) {
  if (exact && !points.allKeys(p)) return kNoRule;
  for (std::size_t j = 0; j < rules.size(); ++j) {
    if (covers(rules[j], p)) return j;
  }
  return kNoRule;
}

}  // namespace oracle
