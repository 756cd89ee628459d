// The workload generator's model: ClassBench-style access-control rules and packets made
// from their end points. Shared by skipclass-gen, which writes them to files, and by the
// benchmarks, which make the same data in memory.
//
// Output depends only on the arguments: the generator uses its own PRNG (splitmix64) and its
// own bounded draws, so a seed gives the same rules and packets on every platform. Rules and
// packets draw from separate streams, so the rule file for a seed does not depend on the
// number of packets.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace workload {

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

inline std::uint32_t prefixMask(int len) { return len == 0 ? 0U : ~std::uint32_t{0} << (32 - len); }

inline Range prefixRange(std::uint32_t addr, int len) {
  const std::uint32_t mask = prefixMask(len);
  return {addr & mask, (addr & mask) | ~mask};
}

// A site is a network that several rules talk about, as in a real access list where many
// entries name hosts and subnets of the same few networks.
struct Site {
  std::uint32_t net;
  int len;
};

inline std::vector<Site> makeSites(Rng& rng, std::uint64_t ruleCount) {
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

inline int drawPrefixLen(Rng& rng, bool destination) {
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

inline std::uint32_t drawAddress(Rng& rng, const std::vector<Site>& sites, int len) {
  if (len == 0) return 0;
  if (rng.chance(20)) return rng.u32() & prefixMask(len);
  const Site& site = sites[rng.below(sites.size())];
  if (len <= site.len) return site.net & prefixMask(len);
  // Longer than the site: a subnet or host inside it.
  return (site.net | (rng.u32() & ~prefixMask(site.len))) & prefixMask(len);
}

inline Range single(std::uint32_t port) { return {port, port}; }

inline Range smallRange(Rng& rng, bool udp) {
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

inline Range drawPort(Rng& rng, PortKind kind, bool udp) {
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

inline GenRule drawRule(Rng& rng, const std::vector<Site>& sites) {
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
inline void putNum(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

inline void putAddress(std::string& out, std::uint32_t addr, int len) {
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

inline void putPorts(std::string& out, Range r) {
  putNum(out, r.lo);
  out += " : ";
  putNum(out, r.hi);
}

// The value digits are written in lower case: the rule reader takes only a to f as letter
// digits. The mask keeps the usual ClassBench "0xFF".
inline void putProtocol(std::string& out, const GenRule& r) {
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

// What follows a rule line's two addresses, in either family: the ports, the protocol and
// the flags, then the line's end.
inline void putRuleTail(std::string& line, const GenRule& r) {
  line += '\t';
  putPorts(line, r.srcPort);
  line += '\t';
  putPorts(line, r.dstPort);
  line += '\t';
  putProtocol(line, r);
  line += "\t0x0000/0x0000\n";
}

inline std::string ruleLine(const GenRule& r) {
  std::string line;
  line += '@';
  putAddress(line, r.srcAddr, r.srcLen);
  line += '\t';
  putAddress(line, r.dstAddr, r.dstLen);
  putRuleTail(line, r);
  return line;
}

// The IPv6 form of a set: its IPv4 rules and packets mapped so that their structure stays, as
// bench/scale-sets.py maps a copy of a real set. A routing prefix R of 32 bits in 2000::/3 is
// drawn from the seed; an IPv4 address v becomes R:v:I, its 64 interface bits I drawn from the
// seed and v (scale-sets.py's splitmix64 of them, copy 0); an IPv4 /L prefix (L < 32) becomes
// R:v::/(32 + L), a host /32 the /128 address R:v:I. So a packet matches a mapped rule exactly
// when its IPv4 form matches the IPv4 rule: prefix lengths, ports, protocols and priorities
// are the IPv4 set's. These sets are mapped, not generated by ClassBench-ng.
struct Mapping6 {
  std::uint64_t seed = 0;
  std::uint32_t routing = 0;
};

inline Mapping6 mapping6(std::uint64_t seed) {
  Rng rng(seed ^ 0x2001'0DB8'0000'0000ULL);
  return {seed, 0x20000000U | (rng.u32() & 0x1FFFFFFFU)};
}

inline std::uint64_t interfaceBits(const Mapping6& m, std::uint32_t v) {
  std::uint64_t x = m.seed * 0x9E3779B97F4A7C15ULL + v + 0x632BE59BD9B4E019ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// An IPv6 address of eight 16-bit groups in the recommended text form: lower-case groups
// without leading zeros, the first longest run of two or more zero groups written "::".
inline void putAddress6(std::string& out, std::uint64_t high, std::uint64_t low) {
  std::array<std::uint32_t, 8> g{};
  for (int i = 0; i < 4; ++i) {
    g[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(high >> (48 - 16 * i)) & 0xFFFFU;
    g[static_cast<std::size_t>(4 + i)] = static_cast<std::uint32_t>(low >> (48 - 16 * i)) & 0xFFFFU;
  }
  int bestAt = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && g[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > bestLen) {
      bestAt = i;
      bestLen = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == bestAt) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (i > 0 && i != bestAt + bestLen) out += ':';
    const std::uint32_t v = g[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const std::uint32_t d = (v >> shift) & 0xFU;
      if (d == 0 && !started && shift > 0) continue;
      started = true;
      out += kHex[d];
    }
  }
}

// The mapped address of IPv4 address v.
inline void putMappedAddress(std::string& out, const Mapping6& m, std::uint32_t v) {
  putAddress6(out, std::uint64_t{m.routing} << 32 | v, interfaceBits(m, v));
}

// The mapped prefix of IPv4 prefix addr/len.
inline void putMappedPrefix(std::string& out, const Mapping6& m, std::uint32_t addr, int len) {
  if (len == 32) {
    putMappedAddress(out, m, addr);
    out += "/128";
    return;
  }
  putAddress6(out, std::uint64_t{m.routing} << 32 | (addr & prefixMask(len)), 0);
  out += '/';
  putNum(out, static_cast<std::uint64_t>(32 + len));
}

inline std::string ruleLine6(const GenRule& r, const Mapping6& m) {
  std::string line;
  line += '@';
  putMappedPrefix(line, m, r.srcAddr, r.srcLen);
  line += '\t';
  putMappedPrefix(line, m, r.dstAddr, r.dstLen);
  putRuleTail(line, r);
  return line;
}

inline std::vector<GenRule> makeRules(Rng& rng, std::uint64_t count, std::string& text) {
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
inline std::uint32_t offPoint(Rng& rng, Range r, std::uint32_t domainMax) {
  if (r.hi - r.lo >= 2 && rng.chance(50)) {
    return static_cast<std::uint32_t>(
        rng.between(std::uint64_t{r.lo} + 1, std::uint64_t{r.hi} - 1));
  }
  return static_cast<std::uint32_t>(rng.between(0, domainMax));
}

inline std::uint32_t endPoint(Rng& rng, Range r) { return (rng.next() >> 63) != 0 ? r.hi : r.lo; }

// Packets that favour some rules (skipclass-gen --zipf S): the rules ranked by a permutation
// drawn from `draws` (its own stream, so the packets' draws are those of an even trace), the
// rule of rank r (from 1) drawn with a weight of floor(2^48 / r^S), at least 1: a Zipf law of
// exponent S in whole numbers, so that every platform draws the same packets.
class ZipfRules {
 public:
  ZipfRules(Rng draws, std::size_t rules, unsigned exponent) : cumulative_(rules), ruleOf_(rules) {
    for (std::size_t i = 0; i < rules; ++i) ruleOf_[i] = i;
    for (std::size_t i = rules; i > 1; --i) std::swap(ruleOf_[i - 1], ruleOf_[draws.below(i)]);
    std::uint64_t total = 0;
    for (std::size_t r = 0; r < rules; ++r) {
      std::uint64_t power = 1;
      for (unsigned e = 0; e < exponent; ++e) power *= r + 1;
      total += std::max<std::uint64_t>(1, (std::uint64_t{1} << 48) / power);
      cumulative_[r] = total;
    }
  }
  // The rule of the next packet, from the packets' own draws.
  std::size_t draw(Rng& rng) const {
    const std::uint64_t at = rng.below(cumulative_.back());
    const auto rank = std::upper_bound(cumulative_.begin(), cumulative_.end(), at) - cumulative_.begin();
    return ruleOf_[static_cast<std::size_t>(rank)];
  }

 private:
  std::vector<std::uint64_t> cumulative_;
  std::vector<std::size_t> ruleOf_;
};

// Writes `count` trace lines made from `rules`, handing the text to `sink` (called with a
// std::string_view) in pieces of about 64 KiB. With `zipf`, each packet's rule is drawn by it
// instead of evenly.
// With `six`, each packet's addresses are written mapped to IPv6 (Mapping6); the draws are the
// same, so packet i is the IPv4 trace's packet i.
template <typename Sink>
void writeTrace(Rng& rng, const std::vector<GenRule>& rules, std::uint64_t count, Sink&& sink,
                const Mapping6* six = nullptr, const ZipfRules* zipf = nullptr) {
  constexpr std::size_t kChunk = 1 << 16;
  std::string buf;
  buf.reserve(kChunk + 128);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t index = zipf != nullptr ? zipf->draw(rng) : rng.below(rules.size());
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
    for (std::size_t f = 0; f < values.size(); ++f) {
      if (six != nullptr && f < 2) {
        putMappedAddress(buf, *six, values[f]);
      } else {
        putNum(buf, values[f]);
      }
      buf += '\t';
    }
    buf += "0\t";
    putNum(buf, index);
    buf += '\n';
    if (buf.size() >= kChunk) {
      sink(std::string_view(buf));
      buf.clear();
    }
  }
  sink(std::string_view(buf));
}

// The two draw streams of a seed.
inline Rng ruleRng(std::uint64_t seed) { return Rng(seed); }
inline Rng packetRng(std::uint64_t seed) { return Rng(Rng(seed ^ 0x5DEECE66DULL).next()); }
// The stream of the rules' ranks under --zipf.
inline Rng zipfRng(std::uint64_t seed) { return Rng(Rng(seed ^ 0x2545F4914F6CDD1DULL).next()); }

// A whole workload in memory: the rule file text and the trace text, byte for byte what
// skipclass-gen writes for the same arguments.
struct Texts {
  std::string rules;
  std::string trace;
};

inline Texts generate(std::uint64_t ruleCount, std::uint64_t packetCount, std::uint64_t seed) {
  Texts t;
  Rng rules = ruleRng(seed);
  Rng packets = packetRng(seed);
  const std::vector<GenRule> made = makeRules(rules, ruleCount, t.rules);
  writeTrace(packets, made, packetCount, [&t](std::string_view piece) { t.trace += piece; });
  return t;
}

}  // namespace workload
