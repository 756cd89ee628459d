// skipclass-gen: writes a ClassBench-style rule file and a matching packet trace.
//
// The rule file holds N access-control rules (source and destination prefixes, port ranges,
// protocol value/mask, a flags token), one per line. The trace holds M packets; every field of
// a packet is the low or the high end point of a randomly chosen rule, as ClassBench's trace
// generator makes them, so that an exact-key classifier finds matches. A few packets get an
// interior or random value in one field so that some match no rule.
//
// Output depends only on the arguments: the generator uses its own PRNG and its own bounded
// draws, and writes "\n" line ends in binary mode, so the bytes are the same on every platform.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitIo = 1;
constexpr int kExitUsage = 2;
constexpr std::uint64_t kMaxRules = 485;
constexpr std::uint64_t kMaxPackets = 1'000'000'000;

// splitmix64: small, fast, and fully specified, so a seed gives the same stream everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Uniform value in [0, bound), bound > 0. Rejection removes the modulo bias.
  std::uint64_t below(std::uint64_t bound) {
    const std::uint64_t threshold = (0 - bound) % bound;
    for (;;) {
      const std::uint64_t r = next();
      if (r >= threshold) return r % bound;
    }
  }

  // Uniform value in [lo, hi], lo <= hi.
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }

  bool chance(unsigned percent) { return below(100) < percent; }

  std::uint32_t u32() { return static_cast<std::uint32_t>(next() >> 32); }

 private:
  std::uint64_t state_;
};

// A choice among values with integer weights.
template <typename T>
struct Weighted {
  T value;
  unsigned weight;
};

template <typename T, std::size_t N>
T pick(Rng& rng, const std::array<Weighted<T>, N>& table) {
  unsigned total = 0;
  for (const auto& w : table) total += w.weight;
  auto r = static_cast<unsigned>(rng.below(total));
  for (const auto& w : table) {
    if (r < w.weight) return w.value;
    r -= w.weight;
  }
  return table.back().value;
}

template <typename T, std::size_t N>
T pickUniform(Rng& rng, const std::array<T, N>& values) {
  return values[rng.below(N)];
}

struct Range {
  std::uint32_t lo;
  std::uint32_t hi;
};

struct GenRule {
  std::uint32_t srcAddr;
  int srcLen;
  std::uint32_t dstAddr;
  int dstLen;
  Range srcPort;
  Range dstPort;
  int protocol;   // 0..255
  bool anyProto;  // written as 0x00/0x00
};

std::uint32_t prefixMask(int len) {
  return len == 0 ? 0U : ~std::uint32_t{0} << (32 - len);
}

Range prefixRange(std::uint32_t addr, int len) {
  const std::uint32_t mask = prefixMask(len);
  return {addr & mask, (addr & mask) | ~mask};
}

// A site is a network that several rules talk about, as in a real access list where many
// entries name hosts and subnets of the same few networks.
struct Site {
  std::uint32_t net;
  int len;
};

std::vector<Site> makeSites(Rng& rng, std::uint64_t ruleCount) {
  static constexpr std::array<Weighted<int>, 4> kSiteLen{{{8, 1}, {16, 4}, {20, 2}, {24, 5}}};
  // Well-known private and documentation networks give a familiar look; the rest is random.
  static constexpr std::array<std::uint32_t, 5> kBases{
      0x0A000000U,  // 10.0.0.0
      0xAC100000U,  // 172.16.0.0
      0xC0A80000U,  // 192.168.0.0
      0xC6336400U,  // 198.51.100.0
      0xCB007100U,  // 203.0.113.0
  };
  const std::uint64_t count = 4 + ruleCount / 10;
  std::vector<Site> sites;
  sites.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const int len = pick(rng, kSiteLen);
    std::uint32_t net = rng.u32();
    if (rng.chance(40)) {
      // Keep the top bits of a known base, randomise the bits up to the site length.
      const std::uint32_t base = pickUniform(rng, kBases);
      net = (base & prefixMask(12)) | (net & ~prefixMask(12));
    }
    sites.push_back({net & prefixMask(len), len});
  }
  return sites;
}

int drawPrefixLen(Rng& rng, bool destination) {
  static constexpr std::array<Weighted<int>, 16> kSrc{{{0, 16},
                                                       {8, 5},
                                                       {12, 2},
                                                       {16, 12},
                                                       {19, 1},
                                                       {20, 3},
                                                       {21, 1},
                                                       {22, 2},
                                                       {23, 2},
                                                       {24, 20},
                                                       {26, 2},
                                                       {27, 2},
                                                       {28, 3},
                                                       {29, 2},
                                                       {30, 2},
                                                       {32, 25}}};
  static constexpr std::array<Weighted<int>, 16> kDst{{{0, 10},
                                                       {8, 4},
                                                       {12, 1},
                                                       {16, 10},
                                                       {19, 1},
                                                       {20, 3},
                                                       {21, 1},
                                                       {22, 2},
                                                       {23, 2},
                                                       {24, 20},
                                                       {26, 2},
                                                       {27, 2},
                                                       {28, 3},
                                                       {29, 2},
                                                       {30, 3},
                                                       {32, 34}}};
  return destination ? pick(rng, kDst) : pick(rng, kSrc);
}

std::uint32_t drawAddress(Rng& rng, const std::vector<Site>& sites, int len) {
  if (len == 0) return 0;
  if (rng.chance(20)) return rng.u32() & prefixMask(len);
  const Site& site = sites[rng.below(sites.size())];
  if (len <= site.len) return site.net & prefixMask(len);
  // Longer than the site: a subnet or host inside it.
  return (site.net | (rng.u32() & ~prefixMask(site.len))) & prefixMask(len);
}

Range single(std::uint32_t port) {
  return {port, port};
}

Range smallRange(Rng& rng, bool udp) {
  static constexpr std::array<Range, 8> kKnownTcp{{{20, 21},
                                                   {137, 139},
                                                   {6000, 6063},
                                                   {8000, 8080},
                                                   {5000, 5100},
                                                   {1433, 1434},
                                                   {3000, 3010},
                                                   {49152, 65535}}};
  static constexpr std::array<Range, 6> kKnownUdp{
      {{137, 139}, {67, 68}, {161, 162}, {5060, 5061}, {16384, 32767}, {33434, 33534}}};
  if (rng.chance(50)) return udp ? pickUniform(rng, kKnownUdp) : pickUniform(rng, kKnownTcp);
  static constexpr std::array<std::uint32_t, 7> kWidths{1, 3, 7, 15, 63, 99, 255};
  const std::uint32_t width = pickUniform(rng, kWidths);
  const auto lo = static_cast<std::uint32_t>(rng.between(1024, 65535 - width));
  return {lo, lo + width};
}

enum class PortKind { kAny, kHigh, kLow, kSingleKnown, kSingleRandom, kSmallRange };

Range drawPort(Rng& rng, PortKind kind, bool udp) {
  static constexpr std::array<std::uint32_t, 16> kTcp{80,  443, 22,  25,   21,   23,   110,  143,
                                                      389, 445, 993, 1433, 3306, 3389, 8080, 8443};
  static constexpr std::array<std::uint32_t, 12> kUdp{53, 123, 161, 162,  69,   514,
                                                      67, 68,  500, 1812, 4500, 5060};
  switch (kind) {
    case PortKind::kAny:
      return {0, 65535};
    case PortKind::kHigh:
      return {1024, 65535};
    case PortKind::kLow:
      return {0, 1023};
    case PortKind::kSingleKnown:
      return single(udp ? pickUniform(rng, kUdp) : pickUniform(rng, kTcp));
    case PortKind::kSingleRandom:
      return single(static_cast<std::uint32_t>(rng.between(1024, 65535)));
    case PortKind::kSmallRange:
      return smallRange(rng, udp);
  }
  return {0, 65535};
}

GenRule drawRule(Rng& rng, const std::vector<Site>& sites) {
  // -1 stands for the any-protocol rule (0x00/0x00), -2 for a protocol of the second table.
  static constexpr std::array<Weighted<int>, 4> kProto{{{6, 56}, {17, 23}, {-1, 13}, {-2, 8}}};
  static constexpr std::array<Weighted<int>, 10> kOtherProto{
      {{1, 12}, {47, 4}, {50, 4}, {51, 2}, {2, 1}, {4, 1}, {41, 1}, {58, 2}, {89, 2}, {132, 1}}};
  static constexpr std::array<Weighted<PortKind>, 5> kSrcPorts{{{PortKind::kAny, 72},
                                                                {PortKind::kHigh, 12},
                                                                {PortKind::kLow, 3},
                                                                {PortKind::kSingleKnown, 8},
                                                                {PortKind::kSmallRange, 5}}};
  static constexpr std::array<Weighted<PortKind>, 6> kDstPorts{{{PortKind::kAny, 20},
                                                                {PortKind::kHigh, 10},
                                                                {PortKind::kLow, 3},
                                                                {PortKind::kSingleKnown, 45},
                                                                {PortKind::kSingleRandom, 7},
                                                                {PortKind::kSmallRange, 15}}};
  GenRule r{};
  r.srcLen = drawPrefixLen(rng, false);
  r.dstLen = drawPrefixLen(rng, true);
  r.srcAddr = drawAddress(rng, sites, r.srcLen);
  r.dstAddr = drawAddress(rng, sites, r.dstLen);

  const int proto = pick(rng, kProto);
  r.anyProto = proto == -1;
  r.protocol = proto >= 0 ? proto : (proto == -2 ? pick(rng, kOtherProto) : 0);

  if (r.protocol == 6 || r.protocol == 17) {
    const bool udp = r.protocol == 17;
    r.srcPort = drawPort(rng, pick(rng, kSrcPorts), udp);
    r.dstPort = drawPort(rng, pick(rng, kDstPorts), udp);
  } else {
    // Protocols without ports, and the any-protocol rules, leave both ports open.
    r.srcPort = {0, 65535};
    r.dstPort = {0, 65535};
  }
  return r;
}

// Appends the decimal form of v.
void putNum(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void putAddress(std::string& out, std::uint32_t addr, int len) {
  putNum(out, addr >> 24);
  out += '.';
  putNum(out, (addr >> 16) & 0xFFU);
  out += '.';
  putNum(out, (addr >> 8) & 0xFFU);
  out += '.';
  putNum(out, addr & 0xFFU);
  out += '/';
  putNum(out, static_cast<std::uint64_t>(len));
}

void putPorts(std::string& out, Range r) {
  putNum(out, r.lo);
  out += " : ";
  putNum(out, r.hi);
}

// The value digits are written in lower case: the rule reader takes only a to f as letter
// digits. The mask keeps the usual ClassBench "0xFF".
void putProtocol(std::string& out, const GenRule& r) {
  if (r.anyProto) {
    out += "0x00/0x00";
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "0x";
  out += kHex[(r.protocol >> 4) & 0xF];
  out += kHex[r.protocol & 0xF];
  out += "/0xFF";
}

std::string ruleLine(const GenRule& r) {
  std::string line;
  line += '@';
  putAddress(line, r.srcAddr, r.srcLen);
  line += '\t';
  putAddress(line, r.dstAddr, r.dstLen);
  line += '\t';
  putPorts(line, r.srcPort);
  line += '\t';
  putPorts(line, r.dstPort);
  line += '\t';
  putProtocol(line, r);
  line += "\t0x0000/0x0000\n";
  return line;
}

std::vector<GenRule> makeRules(Rng& rng, std::uint64_t count, std::string& text) {
  const std::vector<Site> sites = makeSites(rng, count);
  std::vector<GenRule> rules;
  rules.reserve(count);
  std::set<std::string> seen;
  while (rules.size() < count) {
    // Redraw exact duplicates a few times; a real list rarely repeats an entry.
    GenRule r = drawRule(rng, sites);
    std::string line = ruleLine(r);
    for (int tries = 0; tries < 50 && seen.contains(line); ++tries) {
      r = drawRule(rng, sites);
      line = ruleLine(r);
    }
    seen.insert(line);
    text += line;
    rules.push_back(r);
  }
  return rules;
}

// A field value strictly inside the range when there is room, else a random value of the
// field's domain; either is unlikely to be an end point of any rule.
std::uint32_t offPoint(Rng& rng, Range r, std::uint32_t domainMax) {
  if (r.hi - r.lo >= 2 && rng.chance(50)) {
    return static_cast<std::uint32_t>(
        rng.between(std::uint64_t{r.lo} + 1, std::uint64_t{r.hi} - 1));
  }
  return static_cast<std::uint32_t>(rng.between(0, domainMax));
}

std::uint32_t endPoint(Rng& rng, Range r) {
  return (rng.next() >> 63) != 0 ? r.hi : r.lo;
}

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

void writeTrace(Rng& rng, const std::vector<GenRule>& rules, std::uint64_t count, Output& out) {
  constexpr std::size_t kChunk = 1 << 16;
  std::string buf;
  buf.reserve(kChunk + 128);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t index = rng.below(rules.size());
    const GenRule& r = rules[index];
    const Range protoRange =
        r.anyProto ? Range{0, 255} : single(static_cast<std::uint32_t>(r.protocol));
    std::array<Range, 5> fields{prefixRange(r.srcAddr, r.srcLen), prefixRange(r.dstAddr, r.dstLen),
                                r.srcPort, r.dstPort, protoRange};
    static constexpr std::array<std::uint32_t, 5> kDomainMax{0xFFFFFFFFU, 0xFFFFFFFFU, 65535, 65535,
                                                             255};
    std::array<std::uint32_t, 5> values{};
    for (std::size_t f = 0; f < fields.size(); ++f) values[f] = endPoint(rng, fields[f]);
    if (rng.chance(5)) {
      const std::size_t f = rng.below(fields.size());
      values[f] = offPoint(rng, fields[f], kDomainMax[f]);
    }
    for (const std::uint32_t v : values) {
      putNum(buf, v);
      buf += '\t';
    }
    buf += "0\t";
    putNum(buf, index);
    buf += '\n';
    if (buf.size() >= kChunk) {
      out.write(buf);
      buf.clear();
    }
  }
  out.write(buf);
}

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

  // Rules and packets draw from separate streams, so the rule file for a seed does not depend
  // on the number of packets.
  Rng ruleRng(opt.seed);
  Rng packetRng(Rng(opt.seed ^ 0x5DEECE66DULL).next());

  std::string rulesText;
  const std::vector<GenRule> rules = makeRules(ruleRng, opt.rules, rulesText);
  rulesFile.write(rulesText);
  writeTrace(packetRng, rules, opt.packets, traceFile);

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
