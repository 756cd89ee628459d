// Fuzzes readRules with arbitrary bytes as the rule file. Whatever the bytes, readRules
// either returns the rules or refuses the file with an RunFault; any other exception, a
// crash or a sanitizer report is a finding.
//
// The token form, under both protocol readings, is held against an independent reading of
// the format (oracle.h): the same verdict, the same rules in file order, and a refusal
// message that names the rule, its line and the token. The line form likewise, against the
// independent reading of ClassBench's lines (the first bad line named, with what is wrong
// when it is the line's length, its token count or one rule too many) and, when every line
// carries ten tokens, against the token form's reading of the same bytes. Read as either
// family (IPv6 lines too), the verdict is named and an IPv6 set's word ranges are prefixes'.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "oracle.h"
#include "rules/run_fault.h"
#include "input/rule_reader.h"
#include "report/output.h"

using namespace skipclass;

namespace {

// The rules of `text` in `format`, or the message of its refusal.
struct Outcome {
  std::optional<RuleList> rules;
  std::string message;
  std::string warnings;
};

Outcome readAs(const std::string& text, const RuleFormat& format) {
  std::istringstream in(text);
  std::ostringstream warnings;
  Outcome out;
  try {
    HostBitTokens notes;
    out.rules = readRules(in, "MyFilters.txt", format, &notes);
    TextWriter().hostBitTokens(warnings, "MyFilters.txt", notes);
    out.warnings = warnings.str();
  } catch (const RunFault& e) {
    out.message = e.what();
    FUZZ_CHECK(fuzzcheck::startsWith(out.message, "MyFilters.txt: "),
               "message does not name the file");
    FUZZ_CHECK(out.message.back() == '\n', "message does not end its line");
  }
  return out;
}

void checkTokenForm(const std::string& text, ProtocolReading reading) {
  const oracle::RuleVerdict expected = oracle::rules(text, reading);
  const Outcome got = readAs(text, {RuleFileForm::Tokens, reading, MaxRules});
  if (!got.rules) {
    const std::string& message = got.message;
    FUZZ_CHECK(!expected.ok, "a rule file of the format was refused");
    const std::string line = "line " + std::to_string(expected.faultLine);
    FUZZ_CHECK(message.find(line) != std::string::npos, "message does not name the line");
    if (expected.byteOrderMark) {
      FUZZ_CHECK(message.find("byte order mark") != std::string::npos,
                 "a file behind a byte order mark, but the message does not say so");
      return;
    }
    if (expected.tooMany) {
      FUZZ_CHECK(message.find("more than 485 rules") != std::string::npos,
                 "too many rules, but the message says otherwise");
      return;
    }
    const std::string rule = "rule " + std::to_string(expected.faultRule) + " (" + line + ")";
    FUZZ_CHECK(message.find(rule) != std::string::npos, "message does not name the rule");
    if (expected.faultToken) {
      FUZZ_CHECK(message.find(*expected.faultToken) != std::string::npos,
                 "message does not name the token");
    } else {
      FUZZ_CHECK(message.find("file ends inside the rule") != std::string::npos,
                 "a rule cut short by the end of the file, but the message says otherwise");
    }
    return;
  }
  FUZZ_CHECK(expected.ok, "a rule file breaking the format was read");
  FUZZ_CHECK(got.warnings.empty(), "the token form gave a warning");
  FUZZ_CHECK(got.rules->size() <= 485, "more rules read than can be indexed");
  FUZZ_CHECK(*got.rules == expected.rules, "rules differ from the format's reading");
}

// Whether every non-blank line of `text` holds exactly ten tokens ("\n", "\r\n" and a lone
// "\r" end lines).
bool tenTokensALine(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::size_t n = fuzzcheck::tokens(text.substr(start, end - start)).size();
    if (n != 0 && n != 10) return false;
    start = end + 1;
  }
  return true;
}

void checkLineForm(const std::string& text, ProtocolReading reading) {
  using Fault = oracle::RuleLinesVerdict::Fault;
  const oracle::RuleLinesVerdict expected = oracle::ruleLines(text, reading, MaxRules);
  const Outcome got = readAs(text, {RuleFileForm::Lines, reading, MaxRules});
  if (!got.rules) {
    FUZZ_CHECK(!expected.ok, "a rule file of the line form was refused");
    const std::string start = "MyFilters.txt: line " + std::to_string(expected.faultLine) + ": ";
    FUZZ_CHECK(fuzzcheck::startsWith(got.message, start),
               "a line-form message does not name the first bad line");
    const std::string& m = got.message;
    switch (expected.fault) {
      case Fault::ByteOrderMark:
        FUZZ_CHECK(m.find("byte order mark") != std::string::npos,
                   "a file behind a byte order mark, but the message does not say so");
        break;
      case Fault::TooLong:
        FUZZ_CHECK(m.find("longer than 1024 bytes") != std::string::npos,
                   "a line too long, but the message says otherwise");
        break;
      case Fault::TokenCount:
        FUZZ_CHECK(m.find("has " + std::to_string(expected.tokenCount) +
                          (expected.tokenCount == 1 ? " token;" : " tokens;")) != std::string::npos,
                   "a line of another token count, but the message says otherwise");
        break;
      case Fault::TooMany:
        FUZZ_CHECK(m.find("more than 485 rules") != std::string::npos,
                   "too many rules, but the message says otherwise");
        break;
      case Fault::Token:
      case Fault::None:
        break;
    }
    return;
  }
  FUZZ_CHECK(expected.ok, "a rule file breaking the line form was read");
  FUZZ_CHECK(*got.rules == expected.rules, "rules differ from the line form's reading");
  // A warning line that counts the protocol values with bits where their mask is 0, then
  // one that counts the addresses with bits below their prefix length; none without either.
  std::string want;
  if (expected.maskedBits > 0) {
    want += "MyFilters.txt: warning: " + std::to_string(expected.maskedBits) +
            (expected.maskedBits == 1 ? " value-and-mask token has" : " value-and-mask tokens have");
  }
  std::size_t lines = expected.maskedBits > 0 ? 1 : 0;
  const std::size_t cut = got.warnings.find('\n');
  FUZZ_CHECK(fuzzcheck::startsWith(got.warnings, want),
             "no warning line first counting the value-and-mask tokens with masked bits");
  const std::string rest = lines == 0 || cut == std::string::npos ? got.warnings : got.warnings.substr(cut + 1);
  if (expected.hostBits == 0) {
    FUZZ_CHECK(rest.empty() && (lines == 0 || cut == got.warnings.size() - 1),
               "a warning for a file without host bits");
  } else {
    const std::string count = std::to_string(expected.hostBits) +
                              (expected.hostBits == 1 ? " address token has" : " address tokens have");
    FUZZ_CHECK(fuzzcheck::startsWith(rest, "MyFilters.txt: warning: " + count) &&
                   rest.find('\n') == rest.size() - 1,
               "no single warning line counting the addresses with host bits");
  }
  // Ten tokens a line are also ten tokens a rule: the token form reads the same rules.
  if (tenTokensALine(text)) {
    const Outcome tokens = readAs(text, {RuleFileForm::Tokens, reading, MaxRules});
    FUZZ_CHECK(tokens.rules.has_value(), "the token form refused a file the line form read");
    FUZZ_CHECK(*tokens.rules == *got.rules, "the two forms read the same rules differently");
  }
}

// Either family, as --family auto reads: the bytes are read or refused by a message naming
// the file and a line; an IPv6 set read holds, in each address, exact words before the one
// holding the prefix's last bit, a range of the prefix's bits in that one, every value after.
void checkEitherFamily(const std::string& text) {
  std::istringstream in(text);
  RuleLines read;
  try {
    read = readRuleLines(in, "MyFilters.txt",
                         {RuleFileForm::Lines, ProtocolReading::Mask, MaxRules, AddressFamily::Auto});
  } catch (const RunFault& e) {
    const std::string message = e.what();
    FUZZ_CHECK(fuzzcheck::startsWith(message, "MyFilters.txt: line "),
               "an either-family message does not name the file and a line");
    return;
  }
  if (read.family == AddressFamily::Ipv4) {
    FUZZ_CHECK(read.ipv6.empty(), "IPv6 rules in an IPv4 set");
    const Outcome four = readAs(text, {RuleFileForm::Lines, ProtocolReading::Mask, MaxRules});
    FUZZ_CHECK(four.rules && *four.rules == read.ipv4, "auto read an IPv4 set differently");
    return;
  }
  FUZZ_CHECK(read.ipv4.empty(), "IPv4 rules in an IPv6 set");
  for (const Rule6& r : read.ipv6) {
    for (std::size_t a = 0; a < 2; ++a) {
      const std::int32_t length = a == 0 ? r.base.srcPrefixLen : r.base.dstPrefixLen;
      FUZZ_CHECK(length >= 0 && length <= 128, "an IPv6 prefix length outside 0..128");
      for (std::int32_t w = 0; w < 4; ++w) {
        const KeyRange k = r.address[a][static_cast<std::size_t>(w)];
        const std::int32_t bits = std::clamp(length - 32 * w, 0, 32);
        const std::uint64_t width = std::uint64_t{1} << (32 - bits);
        FUZZ_CHECK(k.lo <= k.hi && std::uint64_t{k.hi} - k.lo + 1 == width &&
                       k.lo % width == 0,
                   "an IPv6 word range is not the prefix's");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (ProtocolReading reading : {ProtocolReading::Value, ProtocolReading::Mask}) {
    checkTokenForm(text, reading);
    checkLineForm(text, reading);
  }
  checkEitherFamily(text);
  return 0;
}
