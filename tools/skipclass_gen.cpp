// skipclass-gen: writes a ClassBench-style rule file and a matching packet trace.
//
// The rule file holds N access-control rules (source and destination prefixes, port ranges,
// protocol value/mask, a flags token), one per line. The trace holds M packets; every field of
// a packet is the low or the high end point of a randomly chosen rule, as ClassBench's trace
// generator makes them, so that an exact-key classifier finds matches. A few packets get an
// interior or random value in one field so that some match no rule.
//
// The rules and packets come from workload.h; output depends only on the arguments, and the
// files are written in binary mode with "\n" line ends, so the bytes are the same on every
// platform.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "workload.h"

namespace {

using namespace workload;

constexpr int kExitOk = 0;
constexpr int kExitIo = 1;
constexpr int kExitUsage = 2;
constexpr std::uint64_t kMaxRules = 485;
constexpr std::uint64_t kMaxPackets = 1'000'000'000;

class Output {
 public:
  explicit Output(const std::string& path)
      : path_(path), file_(path, std::ios::binary | std::ios::trunc) {}

  bool isOpen() const { return file_.is_open(); }

  void write(std::string_view text) {
    file_.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  // Closes the file and tells whether every write reached it.
  bool finish() {
    file_.close();
    return !file_.fail();
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::ofstream file_;
};

constexpr std::string_view kUsage =
    "usage: skipclass-gen --rules N --packets M [--seed S] [--rules-out FILE] [--trace-out FILE]\n"
    "  --rules N        number of rules, 1 to 485\n"
    "  --packets M      number of trace packets, 0 to 1000000000\n"
    "  --seed S         seed of the generator, 0 to 18446744073709551615 (default 1)\n"
    "  --rules-out FILE rule file to write (default MyFilters.txt)\n"
    "  --trace-out FILE trace file to write (default MyFilters_trace.txt)\n"
    "  --help           print this text\n"
    "The same arguments always give the same bytes.\n";

struct Options {
  std::uint64_t rules = 0;
  std::uint64_t packets = 0;
  std::uint64_t seed = 1;
  std::string rulesOut = "MyFilters.txt";
  std::string traceOut = "MyFilters_trace.txt";
  bool help = false;
};

std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t lo,
                                         std::uint64_t hi) {
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  const auto res = std::from_chars(text.data(), end, v);
  if (text.empty() || res.ec != std::errc{} || res.ptr != end || v < lo || v > hi) {
    return std::nullopt;
  }
  return v;
}

// Parses the command line; on a fault writes what is wrong to err and gives nothing.
std::optional<Options> parseArgs(int argc, char** argv, std::ostream& err) {
  Options opt;
  bool haveRules = false;
  bool havePackets = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      opt.help = true;
      return opt;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const bool known = name == "--rules" || name == "--packets" || name == "--seed" ||
                       name == "--rules-out" || name == "--trace-out";
    if (!known) {
      err << "skipclass-gen: unknown argument '" << arg << "'\n";
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= argc) {
        err << "skipclass-gen: " << name << " needs a value\n";
        return std::nullopt;
      }
      value = std::string_view(argv[++i]);
    }
    if (name == "--rules") {
      const auto v = parseNumber(*value, 1, kMaxRules);
      if (!v) {
        err << "skipclass-gen: --rules must be a number from 1 to 485, got '" << *value << "'\n";
        return std::nullopt;
      }
      opt.rules = *v;
      haveRules = true;
    } else if (name == "--packets") {
      const auto v = parseNumber(*value, 0, kMaxPackets);
      if (!v) {
        err << "skipclass-gen: --packets must be a number from 0 to " << kMaxPackets << ", got '"
            << *value << "'\n";
        return std::nullopt;
      }
      opt.packets = *v;
      havePackets = true;
    } else if (name == "--seed") {
      const auto v = parseNumber(*value, 0, UINT64_MAX);
      if (!v) {
        err << "skipclass-gen: --seed must be an unsigned 64-bit number, got '" << *value << "'\n";
        return std::nullopt;
      }
      opt.seed = *v;
    } else if (value->empty()) {
      err << "skipclass-gen: " << name << " needs a file name\n";
      return std::nullopt;
    } else if (name == "--rules-out") {
      opt.rulesOut = std::string(*value);
    } else {
      opt.traceOut = std::string(*value);
    }
  }
  if (!haveRules || !havePackets) {
    err << "skipclass-gen: " << (haveRules ? "--packets" : "--rules") << " is required\n";
    return std::nullopt;
  }
  if (opt.rulesOut == opt.traceOut) {
    err << "skipclass-gen: --rules-out and --trace-out name the same file\n";
    return std::nullopt;
  }
  return opt;
}

int run(const Options& opt) {
  Output rulesFile(opt.rulesOut);
  if (!rulesFile.isOpen()) {
    std::cerr << "skipclass-gen: cannot open '" << opt.rulesOut << "' for writing\n";
    return kExitIo;
  }
  Output traceFile(opt.traceOut);
  if (!traceFile.isOpen()) {
    std::cerr << "skipclass-gen: cannot open '" << opt.traceOut << "' for writing\n";
    return kExitIo;
  }

  Rng rulesDraws = ruleRng(opt.seed);
  Rng packetDraws = packetRng(opt.seed);

  std::string rulesText;
  const std::vector<GenRule> rules = makeRules(rulesDraws, opt.rules, rulesText);
  rulesFile.write(rulesText);
  writeTrace(packetDraws, rules, opt.packets,
             [&traceFile](std::string_view text) { traceFile.write(text); });

  int status = kExitOk;
  for (Output* out : {&rulesFile, &traceFile}) {
    if (!out->finish()) {
      std::cerr << "skipclass-gen: writing '" << out->path() << "' failed\n";
      status = kExitIo;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> opt = parseArgs(argc, argv, std::cerr);
  if (!opt) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  if (opt->help) {
    std::cout << kUsage;
    return kExitOk;
  }
  return run(*opt);
}
