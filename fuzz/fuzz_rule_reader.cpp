// Fuzzes loadRules with arbitrary bytes as the rule file. Whatever the bytes, loadRules
// either reads the rules or refuses the file with an InputError; any other exception, a
// crash or a sanitizer report is a finding. Both outcomes are also held against an
// independent reading of the format (oracle.h): the same verdict, the same rules in the
// same priority order, and a refusal message that names the rule, its line and the token.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "oracle.h"
#include "rules/input_error.h"
#include "rules/rule_reader.h"

using namespace skipclass;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const oracle::RuleVerdict expected = oracle::rules(text);

  std::istringstream in(text);
  std::ostringstream console;
  RuleList src;
  RuleList dst;
  try {
    loadRules(in, console, src, dst, "MyFilters.txt");
  } catch (const InputError& e) {
    const std::string message = e.what();
    FUZZ_CHECK(!expected.ok, "a rule file of the format was refused");
    FUZZ_CHECK(console.str().empty(), "a refused file wrote to the console");
    FUZZ_CHECK(src.empty() && dst.empty(), "a refused file left rules in the lists");
    FUZZ_CHECK(fuzzcheck::startsWith(message, "MyFilters.txt: "), "message does not name the file");
    FUZZ_CHECK(!message.empty() && message.back() == '\n', "message does not end its line");
    const std::string line = "line " + std::to_string(expected.faultLine);
    FUZZ_CHECK(message.find(line) != std::string::npos, "message does not name the line");
    if (expected.tooMany) {
      FUZZ_CHECK(message.find("more than 485 rules") != std::string::npos,
                 "too many rules, but the message says otherwise");
    } else {
      const std::string rule = "rule " + std::to_string(expected.faultRule) + " (" + line + ")";
      FUZZ_CHECK(message.find(rule) != std::string::npos, "message does not name the rule");
      if (expected.faultToken) {
        const std::string token = "\"" + oracle::shown(*expected.faultToken) + "\"";
        FUZZ_CHECK(message.find(token) != std::string::npos, "message does not name the token");
      } else {
        FUZZ_CHECK(message.find("file ends inside the rule") != std::string::npos,
                   "a rule cut short by the end of the file, but the message says otherwise");
      }
    }
    return 0;
  }
  FUZZ_CHECK(expected.ok, "a rule file breaking the format was read");
  FUZZ_CHECK(console.str() == "Reading Rules ...\n", "console text of a read rule file");
  FUZZ_CHECK(src.size() == dst.size(), "the two halves differ in number");
  FUZZ_CHECK(src.size() <= 485, "more rules read than can be indexed");
  FUZZ_CHECK(src == expected.src, "source halves differ from the format's reading");
  FUZZ_CHECK(dst == expected.dst, "destination halves differ from the format's reading");
  return 0;
}
