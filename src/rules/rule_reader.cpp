#include "rules/rule_reader.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "rules/address.h"
#include "rules/input_error.h"
#include "rules/priority.h"
#include "rules/protocol.h"
#include "rules/token_text.h"

namespace skipclass {

namespace {

constexpr std::size_t kTokensPerRule = 10;

std::string portTokenFault(std::string_view token) {
  std::size_t i = 0;
  while (i < token.size() && isTokenSpace(token[i])) ++i;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  if (i == token.size() || token[i] < '0' || token[i] > '9') {
    return "does not start with a decimal number";
  }
  if (!leadingDecimal(token)) return "is outside the signed 32-bit range";
  return {};
}

struct TokenKind {
  const char* name;
  std::string (*fault)(std::string_view);  // nullptr: not checked
};

constexpr std::array<TokenKind, kTokensPerRule> kTokens = {{
    {"source address", addressTokenFault},
    {"destination address", addressTokenFault},
    {"source port low", portTokenFault},
    {"source port separator", nullptr},
    {"source port high", portTokenFault},
    {"destination port low", portTokenFault},
    {"destination port separator", nullptr},
    {"destination port high", portTokenFault},
    {"protocol", protocolTokenFault},
    {"tenth token", nullptr},
}};

struct Token {
  std::string_view text;
  std::size_t line = 0;
};

// Splits the file text at white space, counting lines: "\n", "\r\n" and a lone "\r"
// each end one line.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  std::optional<Token> next() {
    while (pos_ < text_.size() && isTokenSpace(text_[pos_])) {
      const char c = text_[pos_++];
      if (c == '\n' || (c == '\r' && (pos_ == text_.size() || text_[pos_] != '\n'))) ++line_;
    }
    if (pos_ == text_.size()) return std::nullopt;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !isTokenSpace(text_[pos_])) ++pos_;
    return Token{text_.substr(start, pos_ - start), line_};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

std::string readAll(std::istream& in, std::string_view fileName) {
  std::string text;
  std::array<char, 1 << 14> chunk;
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) throw InputError(std::string(fileName) + ": read error\n");
  return text;
}

// Parses the whole text into the two lists, in file order, refusing the first fault.
void parseRules(std::string_view text, std::string_view fileName, RuleList& srcRules,
                RuleList& dstRules) {
  Tokenizer tokens(text);
  std::size_t ruleNumber = 0;
  while (const std::optional<Token> first = tokens.next()) {
    ++ruleNumber;
    auto where = [&] {
      return std::string(fileName) + ": rule " + std::to_string(ruleNumber) + " (line " +
             std::to_string(first->line) + "): ";
    };
    if (ruleNumber > static_cast<std::size_t>(MaxRules)) {
      throw InputError(std::string(fileName) + ": more than " + std::to_string(MaxRules) +
                       " rules (rule " + std::to_string(ruleNumber) + " starts on line " +
                       std::to_string(first->line) + "); at most " + std::to_string(MaxRules) +
                       " rules can be indexed\n");
    }

    std::array<std::string_view, kTokensPerRule> tok;
    tok[0] = first->text;
    std::size_t present = 1;
    for (; present < kTokensPerRule; ++present) {
      const std::optional<Token> t = tokens.next();
      if (!t) break;
      tok[present] = t->text;
    }

    // Tokens are checked in file order and the first fault is reported. A rule cut short
    // by the end of the file fails on its first missing checked token; a missing
    // separator is always followed by a missing port, so it is the port that is named.
    // A last rule lacking only its tenth token is read as complete, since that token
    // carries nothing.
    for (std::size_t k = 0; k < kTokensPerRule; ++k) {
      if (kTokens[k].fault == nullptr) continue;
      if (k >= present) {
        throw InputError(where() + "file ends inside the rule: " + kTokens[k].name +
                         " is missing\n");
      }
      if (std::string fault = kTokens[k].fault(tok[k]); !fault.empty()) {
        throw InputError(where() + kTokens[k].name + " \"" + printableToken(tok[k]) +
                         "\": " + fault + "\n");
      }
    }

    // Every checked token has been validated, so the conversions cannot fail.
    Rule src;
    Rule dst;
    src.prefix = ipToPrefix(tok[0]);
    src.srcPortLo = *leadingDecimal(tok[2]);
    src.srcPortHi = *leadingDecimal(tok[4]);
    src.prefixLen = prefixLength(tok[0]);
    dst.prefix = ipToPrefix(tok[1]);
    dst.dstPortLo = *leadingDecimal(tok[5]);
    dst.dstPortHi = *leadingDecimal(tok[7]);
    dst.prefixLen = prefixLength(tok[1]);
    src.protocol = parseProtocol(tok[8]);
    srcRules.push_back(std::move(src));
    dstRules.push_back(std::move(dst));
  }
}

}  // namespace

void loadRules(std::istream& ruleFile, std::ostream& console, RuleList& srcRules,
               RuleList& dstRules, std::string_view fileName) {
  assert(srcRules.empty() && dstRules.empty());
  const std::string text = readAll(ruleFile, fileName);
  // Filled aside, so that a refused file leaves the caller's lists untouched.
  RuleList src;
  RuleList dst;
  parseRules(text, fileName, src, dst);
  computeRanges(src, dst);
  srcRules = std::move(src);
  dstRules = std::move(dst);
  console << "Reading Rules ...\n" << std::flush;
  sortRules(srcRules, dstRules);
}

}  // namespace skipclass
