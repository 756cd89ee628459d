#include "input/rule_reader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/address.h"
#include "input/address6.h"
#include "rules/run_fault.h"
#include "input/token_text.h"

namespace skipclass {

namespace {

constexpr std::size_t kTokensPerRule = 10;
constexpr std::size_t kMaxLineBytes = 1024;
// Enough of a token to quote it in a message (40 characters, then "...").
constexpr std::size_t kQuotedChars = 41;
constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// The bytes of a file, read in chunks; a read error throws.
class ByteStream {
 public:
  ByteStream(std::istream& in, std::string_view fileName) : in_(in), fileName_(fileName) {}

  // The next byte, or -1 at the end of the file.
  int get() {
    if (pos_ == filled_ && !refill()) return -1;
    return static_cast<unsigned char>(chunk_[pos_++]);
  }
  int peek() {
    if (pos_ == filled_ && !refill()) return -1;
    return static_cast<unsigned char>(chunk_[pos_]);
  }

  // Before the first byte is taken: the first bytes of the file (all of them when it is
  // shorter than a chunk), which nothing takes from the stream.
  std::string_view start() {
    if (filled_ == 0) refill();
    return {chunk_.data(), filled_};
  }

 private:
  bool refill() {
    if (!in_) return false;
    in_.read(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
    if (in_.bad()) throw RunFault(std::string(fileName_) + ": read error");
    filled_ = static_cast<std::size_t>(in_.gcount());
    pos_ = 0;
    return filled_ > 0;
  }

  std::istream& in_;
  std::string_view fileName_;
  std::array<char, 1 << 14> chunk_{};
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
};

// What a port token holds: its leading decimal number (an optional sign, then digits up to
// the first other character), read as the token streams by.
struct LeadingNumber {
  bool digits = false;
  bool overflow = false;  // beyond the signed 32-bit range
  bool negative = false;
  std::int64_t magnitude = 0;

  void add(std::size_t at, char c) {
    if (done_) return;
    if (at == 0 && (c == '+' || c == '-')) {
      negative = c == '-';
      return;
    }
    if (c < '0' || c > '9') {
      done_ = true;
      return;
    }
    digits = true;
    // 2147483648 is reachable only as a negative number.
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    if (!overflow) magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) overflow = true;
  }
  std::int32_t value() const {
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  }

 private:
  bool done_ = false;
};

struct Token {
  std::string text;  // the first kQuotedChars characters, or all up to the limit
  std::size_t length = 0;
  bool cut = false;  // longer than the limit it was read with; not read to its end
  std::size_t line = 0;
  LeadingNumber number;

  std::string quoted() const { return "\"" + printableToken(text) + (cut ? "...\"" : "\""); }
};

// The tokens of a file separated by white space, counting lines.
class TokenStream {
 public:
  TokenStream(std::istream& in, std::string_view fileName) : bytes_(in, fileName) {}

  std::string_view start() { return bytes_.start(); }

  // The next token, or false at the end of the file. Its first `keep` characters are
  // kept; a token longer than `limit` is read only that far and marked
  // cut, so that no token makes the reader hold or scan more than it needs.
  bool next(Token& t, std::size_t keep, std::size_t limit) {
    int c = bytes_.get();
    for (; c >= 0 && isTokenSpace(static_cast<char>(c)); c = bytes_.get()) countLine(c);
    if (c < 0) return false;
    t = Token{};
    t.line = line_;
    afterCr_ = false;  // a "\n" after this token ends a line of its own
    for (; c >= 0 && !isTokenSpace(static_cast<char>(c)); c = bytes_.get()) {
      const char ch = static_cast<char>(c);
      if (t.text.size() < keep) t.text += ch;
      t.number.add(t.length, ch);
      if (++t.length > limit) {
        t.cut = true;
        return true;
      }
    }
    if (c >= 0) countLine(c);
    return true;
  }

 private:
  void countLine(int c) {
    if (c == '\n' && !afterCr_) ++line_;
    if (c == '\r') ++line_;
    afterCr_ = c == '\r';
  }

  ByteStream bytes_;
  std::size_t line_ = 1;
  bool afterCr_ = false;
};

enum class Check { None, Address, Port, Protocol };

struct TokenKind {
  const char* name;
  Check check;
};

constexpr std::array<TokenKind, kTokensPerRule> kTokens = {{
    {"source address", Check::Address},
    {"destination address", Check::Address},
    {"source port low", Check::Port},
    {"source port separator", Check::None},
    {"source port high", Check::Port},
    {"destination port low", Check::Port},
    {"destination port separator", Check::None},
    {"destination port high", Check::Port},
    {"protocol", Check::Protocol},
    {"tenth token", Check::None},
}};

// How much of a token of each kind the reader keeps, and where it stops reading one.
std::size_t keepOf(Check c) { return c == Check::None ? 0 : kQuotedChars; }
std::size_t limitOf(Check c) { return c == Check::Address ? kMaxAddressTokenChars : kUnbounded; }

// The experiment's form: ten white-space separated tokens a rule, its own fixed description
// of its five fields (kTokens), apart from the field table.
// A file that starts with a byte order mark is refused by its name.
void refuseByteOrderMark(std::string_view start, std::string_view fileName) {
  if (const std::string mark = byteOrderMark(start); !mark.empty()) {
    throw RunFault(byteOrderMarkRefusal(fileName, mark));
  }
}

RuleList readTokenForm(std::istream& in, std::string_view fileName, const RuleFormat& format) {
  TokenStream tokens(in, fileName);
  refuseByteOrderMark(tokens.start(), fileName);
  RuleList rules;
  Token t;
  for (std::size_t ruleNumber = 1;; ++ruleNumber) {
    if (!tokens.next(t, keepOf(kTokens[0].check), limitOf(kTokens[0].check))) break;
    const std::size_t startLine = t.line;
    auto where = [&] {
      return std::string(fileName) + ": rule " + std::to_string(ruleNumber) + " (line " +
             std::to_string(startLine) + "): ";
    };
    if (ruleNumber > format.maxRules) {
      throw RunFault(std::string(fileName) + ": more than " + std::to_string(format.maxRules) +
                       " rules (rule " + std::to_string(ruleNumber) + " starts on line " +
                       std::to_string(startLine) + "); at most " + std::to_string(format.maxRules) +
                       " rules can be indexed");
    }

    Rule rule;
    rule.filePosition = ruleNumber - 1;
    std::array<std::int32_t, 4> ports{};
    std::size_t port = 0;
    for (std::size_t k = 0; k < kTokensPerRule; ++k) {
      const TokenKind& kind = kTokens[k];
      if (k > 0 && !tokens.next(t, keepOf(kind.check), limitOf(kind.check))) {
        // Cut short by the end of the file: the first missing checked token is named (a
        // missing separator is always followed by a missing port). A last rule lacking only
        // its tenth token is complete, since that token carries nothing.
        for (std::size_t m = k; m < kTokensPerRule; ++m) {
          if (kTokens[m].check != Check::None) {
            throw RunFault(where() + "file ends inside the rule: " + kTokens[m].name +
                             " is missing");
          }
        }
        break;
      }
      auto refuse = [&](const std::string& fault) {
        throw RunFault(where() + kind.name + " " + t.quoted() + ": " + fault);
      };
      std::string fault;
      switch (kind.check) {
        case Check::None:
          break;
        case Check::Address: {
          if (t.cut) {
            refuse("is longer than " + std::to_string(kMaxAddressTokenChars) +
                   " characters; an address token has at most " +
                   std::to_string(kMaxAddressTokenChars));
          }
          const std::optional<AddressPrefix> prefix = parseAddress(t.text, fault);
          if (!prefix) refuse(fault);
          const Field f = k == 0 ? Field::SrcIp : Field::DstIp;
          rule.field[fieldPos(f)] = prefix->range;
          *prefixLength(rule, f) = prefix->length;
          break;
        }
        case Check::Port:
          if (!t.number.digits) refuse("does not start with a decimal number");
          if (t.number.overflow) refuse("is outside the signed 32-bit range");
          ports[port++] = t.number.value();
          break;
        case Check::Protocol: {
          const std::optional<KeyRange> range = parseProtocolToken(t.text, format.protocol, fault);
          if (!range) refuse(fault);
          rule.field[fieldPos(Field::Protocol)] = *range;
          break;
        }
      }
    }
    auto asKey = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    rule.field[fieldPos(Field::SrcPort)] = {asKey(ports[0]), asKey(ports[1])};
    rule.field[fieldPos(Field::DstPort)] = {asKey(ports[2]), asKey(ports[3])};
    rules.push_back(rule);
  }
  return rules;
}

// Notes an address token with bits set below its prefix length; the first one is named.
void noteHostBits(HostBitTokens& notes, std::size_t lineNumber, std::string_view tokenKind,
                  std::string_view text, const AddressPrefix& read) {
  if (notes.count++ > 0) return;
  notes.line = lineNumber;
  notes.kind = std::string(tokenKind);
  notes.token = printableToken(text);
  notes.prefixLo = read.range.lo;
  notes.prefixLength = read.length;
}

// The same for an IPv6 token, the prefix it was read as in its text form.
void noteHostBits6(HostBitTokens& notes, std::size_t lineNumber, std::string_view tokenKind,
                   std::string_view text, const Prefix6& read) {
  if (notes.count++ > 0) return;
  notes.line = lineNumber;
  notes.kind = std::string(tokenKind);
  notes.token = printableToken(text);
  notes.prefixLo = read.words[0].lo;
  notes.prefixLength = read.length;
  notes.prefixText = address6Text({read.words[0].lo, read.words[1].lo, read.words[2].lo,
                                   read.words[3].lo}) +
                     "/" + std::to_string(read.length);
}

// The name of the k-th of a field's rule tokens in messages: its title, and for a range's
// three tokens " low", " separator" or " high" after it.
std::string tokenName(const FieldSpec& spec, std::size_t k) {
  if (spec.kind != MatchKind::PortRange) return std::string(spec.title);
  static constexpr std::array<const char*, 3> kParts = {" low", " separator", " high"};
  return std::string(spec.title) + kParts[k];
}

// What a rule line holds, for the message of a line with too few or too many tokens.
std::string lineColumns() {
  std::string text;
  for (Field f : fieldsOf(kIpv4FieldCount)) text += std::string(info(f).ruleColumn) + ", ";
  return text + "optional flags";
}

// One line of ClassBench's form, split at white space: the fields' tokens in field order,
// each field read by its kind, then the optional flags token.
// The family a rule line's source address token is written in: IPv6 when it holds a ":".
AddressFamily familyOf(std::string_view addressToken) {
  return addressToken.find(':') != std::string_view::npos ? AddressFamily::Ipv6
                                                          : AddressFamily::Ipv4;
}

const char* familyName(AddressFamily family) {
  return family == AddressFamily::Ipv6 ? "IPv6" : "IPv4";
}

// The family of a set as it is being read, and what set it (for the messages).
struct SetFamily {
  AddressFamily family = AddressFamily::Auto;
  std::string why;  // "--family ipv4", "its first rule (line 3)"
};

std::optional<Rule> parseRuleLine(std::string_view line, std::size_t lineNumber,
                                  std::size_t position, std::string_view fileName,
                                  ProtocolReading protocol, HostBitTokens& hostBits,
                                  SetFamily& set, Rule6* six) {
  std::vector<std::string_view> tok;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && isTokenSpace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isTokenSpace(line[i])) ++i;
    if (i > start) tok.push_back(line.substr(start, i - start));
  }
  if (tok.empty()) return std::nullopt;  // a blank line
  const std::string where = std::string(fileName) + ": line " + std::to_string(lineNumber) + ": ";
  if (tok.size() != kRuleLineTokens && tok.size() != kRuleLineTokens + 1) {
    throw RunFault(where + "has " + std::to_string(tok.size()) +
                   (tok.size() == 1 ? " token" : " tokens") + "; a rule line has " +
                   std::to_string(kRuleLineTokens) + " or " + std::to_string(kRuleLineTokens + 1) +
                   " (" + lineColumns() + ")");
  }

  // The "@" that opens a line and stands before no other address, checked before any token
  // is read.
  for (std::size_t at = 0; Field f : fieldsOf(kIpv4FieldCount)) {
    if (info(f).kind == MatchKind::Prefix && (at == 0) != (tok[at].front() == '@')) {
      throw RunFault(where + tokenName(info(f), 0) + " \"" + printableToken(tok[at]) + "\": " +
                     (at == 0 ? "a rule line starts with \"@\""
                              : "\"@\" stands only before the " +
                                    std::string(kFieldTable[0].title)));
    }
    at += info(f).ruleTokens();
  }

  Rule rule;
  rule.filePosition = position;
  std::string fault;
  std::size_t at = 0;  // the field's first token
  for (Field f : fieldsOf(kIpv4FieldCount)) {
    const FieldSpec& spec = info(f);
    // The field's k-th token is refused with what is wrong with it.
    auto refuse = [&](std::size_t k, const std::string& what) {
      throw RunFault(where + tokenName(spec, k) + " \"" + printableToken(tok[at + k]) +
                     "\": " + what);
    };
    KeyRange& range = rule.field[fieldPos(f)];
    switch (spec.kind) {
      case MatchKind::Prefix: {
        const std::string_view text = tok[at];
        if (set.family == AddressFamily::Auto) {
          set.family = familyOf(text);
          set.why = "its first rule, line " + std::to_string(lineNumber);
        }
        if (familyOf(text) != set.family) {
          refuse(0, std::string("is an ") + familyName(familyOf(text)) + " address in an " +
                        familyName(set.family) + " rule set (" + set.why + ")");
        }
        if (set.family == AddressFamily::Ipv6) {
          const std::optional<Prefix6> prefix = parsePrefix6(text, fault);
          if (!prefix) refuse(0, fault);
          if (prefix->hostBits) noteHostBits6(hostBits, lineNumber, spec.title, text, *prefix);
          six->address[f == Field::SrcIp ? 0 : 1] = prefix->words;
          six->written[f == Field::SrcIp ? 0 : 1] = prefix->address;
          if (std::int32_t* length = prefixLength(rule, f)) *length = prefix->length;
          break;
        }
        const std::optional<AddressPrefix> prefix = parseAddress(text, fault);
        if (!prefix) refuse(0, fault);
        if (prefix->hostBits) {
          noteHostBits(hostBits, lineNumber, spec.title, text, *prefix);
        }
        range = prefix->range;
        if (std::int32_t* length = prefixLength(rule, f)) *length = prefix->length;
        break;
      }
      case MatchKind::PortRange: {
        const std::uint32_t most = (std::uint32_t{1} << spec.keyBits) - 1;
        auto valueAt = [&](std::size_t k) {
          std::uint32_t value = 0;
          for (char c : tok[at + k]) {
            if (c < '0' || c > '9') refuse(k, "is not a decimal number");
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > most) refuse(k, "is above " + std::to_string(most));
          }
          return value;
        };
        range = KeyRange{valueAt(0), valueAt(2)};
        if (tok[at + 1] != ":") refuse(1, "the two ports of a range are joined by \":\"");
        if (range.lo > range.hi) refuse(2, "is below the low end " + std::to_string(range.lo));
        break;
      }
      case MatchKind::ValueMask: {
        const std::optional<KeyRange> read = parseProtocolToken(tok[at], protocol, fault);
        if (!read) refuse(0, fault);
        range = *read;
        if (protocol == ProtocolReading::Mask) {
          if (const std::optional<MaskedValue> hidden = bitsOutsideMask(tok[at])) {
            HostBitTokens::Masked& notes = hostBits.masked;
            if (notes.count++ == 0) {
              notes.line = lineNumber;
              notes.kind = std::string(spec.title);
              notes.token = printableToken(tok[at]);
              notes.value = hidden->value;
              notes.mask = hidden->mask;
            }
          }
        }
        break;
      }
    }
    at += spec.ruleTokens();
  }
  return rule;
}

// ClassBench's form: one rule a line, of either family.
RuleLines readLineForm(std::istream& in, std::string_view fileName, const RuleFormat& format,
                       HostBitTokens& hostBits, std::string_view familySource) {
  ByteStream bytes(in, fileName);
  refuseByteOrderMark(bytes.start(), fileName);
  RuleLines rules;
  SetFamily set{format.family,
                format.family == AddressFamily::Auto ? std::string()
                : !familySource.empty()
                    ? std::string(familySource)
                    : std::string("--family ") +
                          (format.family == AddressFamily::Ipv6 ? "ipv6" : "ipv4")};
  std::string line;
  std::size_t count = 0;
  for (std::size_t lineNumber = 1;; ++lineNumber) {
    line.clear();
    int c = bytes.get();
    if (c < 0) break;
    for (; c >= 0 && c != '\n' && c != '\r'; c = bytes.get()) {
      if (line.size() == kMaxLineBytes) {
        throw RunFault(std::string(fileName) + ": line " + std::to_string(lineNumber) +
                         ": longer than " + std::to_string(kMaxLineBytes) +
                         " bytes; a rule line is far shorter");
      }
      line += static_cast<char>(c);
    }
    if (c == '\r' && bytes.peek() == '\n') bytes.get();
    Rule6 six;
    std::optional<Rule> rule = parseRuleLine(line, lineNumber, count, fileName, format.protocol,
                                             hostBits, set, &six);
    if (!rule) continue;
    if (count == format.maxRules) {
      throw RunFault(std::string(fileName) + ": line " + std::to_string(lineNumber) +
                       ": more than " + std::to_string(format.maxRules) + " rules");
    }
    ++count;
    if (set.family == AddressFamily::Ipv6) {
      six.base = *rule;
      rules.ipv6.push_back(six);
    } else {
      rules.ipv4.push_back(*rule);
    }
  }
  rules.family = set.family == AddressFamily::Ipv6 ? AddressFamily::Ipv6 : AddressFamily::Ipv4;
  return rules;
}

}  // namespace

RuleLines readRuleLines(std::istream& ruleFile, std::string_view fileName,
                        const RuleFormat& format, HostBitTokens* hostBits,
                        std::string_view familySource) {
  HostBitTokens unused;
  return readLineForm(ruleFile, fileName, format, hostBits != nullptr ? *hostBits : unused,
                      familySource);
}

RuleList indexRules(RuleLines&& lines) {
  if (lines.family != AddressFamily::Ipv6) return std::move(lines.ipv4);
  RuleList rules;
  rules.reserve(lines.ipv6.size());
  for (const Rule6& six : lines.ipv6) {
    Rule rule = six.base;
    for (std::size_t side = 0; side < 2; ++side) {
      for (std::size_t w = 0; w < 4; ++w) {
        rule.field[fieldPos(kAddressWords[side][w])] = six.address[side][w];
      }
    }
    rules.push_back(rule);
  }
  return rules;
}

RuleList readRules(std::istream& ruleFile, std::string_view fileName, const RuleFormat& format,
                   HostBitTokens* hostBits, AddressFamily* family,
                   std::string_view familySource) {
  if (family != nullptr) *family = AddressFamily::Ipv4;
  if (format.form == RuleFileForm::Tokens) return readTokenForm(ruleFile, fileName, format);
  RuleLines read = readRuleLines(ruleFile, fileName, format, hostBits, familySource);
  if (family != nullptr) *family = read.family;
  return indexRules(std::move(read));
}

}  // namespace skipclass
