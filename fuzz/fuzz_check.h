// Shared by the fuzz drivers: a check that stops the fuzzer on a broken invariant, and the
// white space both readers split at.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Prints what broke and traps, so libFuzzer keeps the input as a crash artifact.
#define FUZZ_CHECK(condition, what)                                                            \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "invariant broken at %s:%d: %s (%s)\n", __FILE__, __LINE__, (what), \
                   #condition);                                                                \
      __builtin_trap();                                                                        \
    }                                                                                          \
  } while (false)

namespace fuzzcheck {

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text split at white space, as both input files are.
inline std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

inline bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace fuzzcheck
