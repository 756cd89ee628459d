// Fuzzes readRules with arbitrary bytes as the rule file. Whatever the bytes, readRules
// either returns the rules or refuses the file with an InputError; any other exception, a
// crash or a sanitizer report is a finding.
//
// The token form, under both protocol readings, is held against an independent reading of
// the format (oracle.h): the same verdict, the same rules in file order, and a refusal
// message that names the rule, its line and the token. The line form is held to what any
// rule it accepts must be (ranges of the format, positions 0..n-1) and, when every line
// carries ten tokens, to the token form's reading of the same bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "oracle.h"
#include "rules/input_error.h"
#include "rules/rule_reader.h"

using namespace skipclass;

namespace {

// The rules of `text` in `format`, or the message of its refusal.
struct Outcome {
  std::optional<RuleList> rules;
  std::string message;
};

Outcome readAs(const std::string& text, const RuleFormat& format) {
  std::istringstream in(text);
  Outcome out;
  try {
    out.rules = readRules(in, "MyFilters.txt", format);
  } catch (const InputError& e) {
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
  const Outcome got = readAs(text, {RuleFileForm::Lines, reading, MaxRules});
  if (!got.rules) {
    FUZZ_CHECK(fuzzcheck::startsWith(got.message, "MyFilters.txt: line "),
               "a line-form message does not name the line");
    return;
  }
  const RuleList& rules = *got.rules;
  FUZZ_CHECK(rules.size() <= 485, "more rules read than can be indexed");
  for (std::size_t j = 0; j < rules.size(); ++j) {
    const Rule& r = rules[j];
    FUZZ_CHECK(r.filePosition == j, "file positions are not 0..n-1");
    for (Field f : {Field::SrcIp, Field::DstIp}) {
      const std::int32_t len = f == Field::SrcIp ? r.srcPrefixLen : r.dstPrefixLen;
      FUZZ_CHECK(len >= 0 && len <= 32, "prefix length outside 0..32");
      const std::uint64_t width = std::uint64_t{1} << (32 - len);
      const std::uint64_t lo = r.range(f).lo;
      FUZZ_CHECK(lo % width == 0 && std::uint64_t{r.range(f).hi} - lo + 1 == width,
                 "address range is not the prefix's");
    }
    for (Field f : {Field::SrcPort, Field::DstPort}) {
      FUZZ_CHECK(r.range(f).lo <= r.range(f).hi && r.range(f).hi <= 65535,
                 "port range outside 0..65535 or reversed");
    }
    const KeyRange p = r.range(Field::Protocol);
    FUZZ_CHECK(p.lo <= p.hi && p.hi <= 255, "protocol range outside 0..255 or reversed");
    FUZZ_CHECK(reading == ProtocolReading::Mask || p.lo == p.hi,
               "the value reading gave more than one protocol");
  }
  // Ten tokens a line are also ten tokens a rule: the token form reads the same rules.
  if (tenTokensALine(text)) {
    const Outcome tokens = readAs(text, {RuleFileForm::Tokens, reading, MaxRules});
    FUZZ_CHECK(tokens.rules.has_value(), "the token form refused a file the line form read");
    FUZZ_CHECK(*tokens.rules == rules, "the two forms read the same rules differently");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (ProtocolReading reading : {ProtocolReading::Value, ProtocolReading::Mask}) {
    checkTokenForm(text, reading);
    checkLineForm(text, reading);
  }
  return 0;
}
