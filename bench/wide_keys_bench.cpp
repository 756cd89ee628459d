// IPv6 addresses as four 32-bit words against 128-bit keys: the two layouts of an IPv6 index
// measured with one small classifier, so that nothing but the layout differs.
//
//   skipclass-wide-keys-bench IPV4_RULES IPV4_TRACE IPV6_RULES IPV6_TRACE [PASSES]
//
// The IPv6 set is the IPv4 one mapped (bench/scale-sets.py --family ipv6). Three classifiers
// are built with the same code, a skip list a field (levels drawn at p = 1/4, the same seed,
// at most log4 of the list's size plus one) whose nodes hold the dense set of the rules
// covering their key, a search a field and the AND of the sets taken (two a field between
// nodes, one on a node; word by word, stopping at the first word with a common rule):
//   ipv4    the IPv4 set, five lists of 32-bit keys;
//   words   the IPv6 set as the index holds it, eleven lists of 32-bit keys;
//   wide    the IPv6 set with each address one list of 128-bit keys: five lists.
// Each pass classifies every packet once; the passes of the three alternate, and the least
// and the median ns a packet over PASSES passes (default 21) are given per classifier, with
// its forward moves and AND words a packet, and the same of a pass of its searches alone
// (no AND), which parts the time between the searches and the AND. Every answer is checked against a linear scan
// (the IPv6 ones against the scan of whole addresses); a classifier that differs on any
// packet is reported and the program ends with status 1.
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/phases.h"
#include "engine/linear_scan.h"
#include "input/rule_reader.h"
#include "input/trace6_reader.h"
#include "input/trace_reader.h"

using namespace skipclass;

namespace {

__extension__ typedef unsigned __int128 U128;

U128 wideOf(const std::array<std::uint32_t, 4>& words) {
  U128 v = 0;
  for (std::uint32_t w : words) v = (v << 32) | w;
  return v;
}

// One field's skip list: its keys in order, per level the next node of each node (the head is
// node n), and each node's set of rules.
template <class Key>
class List {
 public:
  List(std::vector<std::pair<Key, Key>> ranges, std::size_t words, std::uint64_t seed)
      : words_(words) {
    for (const auto& [lo, hi] : ranges) {
      keys_.push_back(lo);
      keys_.push_back(hi);
    }
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    const std::size_t n = keys_.size();
    levels_ = 1 + static_cast<int>(std::ceil(std::log(static_cast<double>(std::max<std::size_t>(n, 2))) / std::log(4.0)));
    levels_ = std::min(levels_, 16);
    std::mt19937_64 draws(seed);
    std::vector<int> level(n);
    for (int& l : level) {
      l = 1;
      while (l < levels_ && (draws() & 3) == 0) ++l;
    }
    next_.assign(static_cast<std::size_t>(levels_), std::vector<std::uint32_t>(n + 1, kEnd));
    for (int l = 0; l < levels_; ++l) {
      std::uint32_t last = static_cast<std::uint32_t>(n);  // the head
      for (std::size_t i = 0; i < n; ++i) {
        if (level[i] > l) {
          next_[static_cast<std::size_t>(l)][last] = static_cast<std::uint32_t>(i);
          last = static_cast<std::uint32_t>(i);
        }
      }
    }
    sets_.assign(n * words, 0);
    for (std::size_t j = 0; j < ranges.size(); ++j) {
      const auto first = std::lower_bound(keys_.begin(), keys_.end(), ranges[j].first) - keys_.begin();
      const auto last = std::upper_bound(keys_.begin(), keys_.end(), ranges[j].second) - keys_.begin();
      for (auto i = first; i < last; ++i) {
        sets_[static_cast<std::size_t>(i) * words + j / 64] |= std::uint64_t{1} << (j % 64);
      }
    }
  }

  // The sets a value takes (none, one or two), and the forward moves its search made.
  std::size_t search(Key v, std::array<const std::uint64_t*, 2>& taken, std::uint64_t& moves) const {
    const std::uint32_t head = static_cast<std::uint32_t>(keys_.size());
    std::uint32_t at = head;
    for (int l = levels_ - 1; l >= 0; --l) {
      const std::vector<std::uint32_t>& next = next_[static_cast<std::size_t>(l)];
      for (std::uint32_t to = next[at]; to != kEnd && keys_[to] < v; to = next[at]) {
        at = to;
        ++moves;
      }
    }
    const std::uint32_t after = next_[0][at];
    if (after != kEnd && keys_[after] == v) {
      taken[0] = &sets_[after * words_];
      return 1;
    }
    if (at == head || after == kEnd) return 0;
    taken[0] = &sets_[at * words_];
    taken[1] = &sets_[after * words_];
    return 2;
  }

 private:
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFU;
  std::size_t words_;
  std::vector<Key> keys_;
  int levels_ = 1;
  std::vector<std::vector<std::uint32_t>> next_;
  std::vector<std::uint64_t> sets_;
};

// A classifier of 32-bit lists and 128-bit lists; a packet is its values in the same order.
struct Packet {
  std::vector<std::uint32_t> narrow;
  std::vector<U128> wide;
};

class Classifier {
 public:
  Classifier(std::size_t rules, const std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>& narrow,
             const std::vector<std::vector<std::pair<U128, U128>>>& wide)
      : words_((rules + 63) / 64) {
    std::uint64_t seed = 1;
    for (const auto& ranges : wide) wide_.emplace_back(ranges, words_, seed++);
    for (const auto& ranges : narrow) narrow_.emplace_back(ranges, words_, seed++);
  }

  // The first rule of `p`; without `andToo` only the searches run (their sets' first words
  // taken, so that no search is left out), for the time the searches take alone.
  std::uint32_t classify(const Packet& p, std::uint64_t& moves, std::uint64_t& andWords,
                         bool andToo = true) const {
    std::array<const std::uint64_t*, 32> sets{};
    std::size_t count = 0;
    for (std::size_t f = 0; f < wide_.size(); ++f) {
      std::array<const std::uint64_t*, 2> taken{};
      const std::size_t k = wide_[f].search(p.wide[f], taken, moves);
      if (k == 0) return kNoRule;
      for (std::size_t i = 0; i < k; ++i) sets[count++] = taken[i];
    }
    for (std::size_t f = 0; f < narrow_.size(); ++f) {
      std::array<const std::uint64_t*, 2> taken{};
      const std::size_t k = narrow_[f].search(p.narrow[f], taken, moves);
      if (k == 0) return kNoRule;
      for (std::size_t i = 0; i < k; ++i) sets[count++] = taken[i];
    }
    if (!andToo) {
      std::uint64_t first = 0;
      for (std::size_t s = 0; s < count; ++s) first ^= reinterpret_cast<std::uintptr_t>(sets[s]);
      return static_cast<std::uint32_t>(first);
    }
    for (std::size_t w = 0; w < words_; ++w) {
      std::uint64_t all = ~std::uint64_t{0};
      for (std::size_t s = 0; s < count; ++s) all &= sets[s][w];
      ++andWords;
      if (all != 0) return static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(all)));
    }
    return kNoRule;
  }

 private:
  std::size_t words_;
  std::vector<List<U128>> wide_;
  std::vector<List<std::uint32_t>> narrow_;
};

std::string readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "wide_keys_bench: can not open " << path << "\n";
    std::exit(1);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const RuleFormat kFormat{RuleFileForm::Lines, ProtocolReading::Mask, static_cast<std::size_t>(-1),
                         AddressFamily::Auto};

struct Workload {
  std::string name;
  Classifier classifier;
  std::vector<Packet> packets;
  std::vector<std::uint32_t> expected;
};

std::vector<std::pair<std::uint32_t, std::uint32_t>> rangesOf(const RuleList& rules, Field f) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> r;
  for (const Rule& rule : rules) r.emplace_back(rule.range(f).lo, rule.range(f).hi);
  return r;
}

Workload ipv4(const char* rulesPath, const char* tracePath) {
  std::istringstream ruleText(readAll(rulesPath));
  const RuleList rules = readRules(ruleText, rulesPath, kFormat);
  std::istringstream traceText(readAll(tracePath));
  const TraceData trace = readTraceFile(traceText, tracePath, TraceForm::Lines, std::nullopt,
                                        static_cast<std::size_t>(-1), TraceLabels{std::nullopt, rules.size()});
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> narrow;
  for (Field f : kIpv4Fields) narrow.push_back(rangesOf(rules, f));
  Workload w{"ipv4", Classifier(rules.size(), narrow, {}), {}, {}};
  const LinearScan scan(rules, MatchMode::Range);
  for (const packetHeaderbystamp& p : trace.packets) {
    const PacketKeys keys = packetKeys(p, TraceForm::Lines);
    Packet packet;
    for (Field f : kIpv4Fields) packet.narrow.push_back(keys[fieldPos(f)]);
    w.packets.push_back(packet);
    w.expected.push_back(ruleNumber(scan.firstMatch(keys)));
  }
  return w;
}

// The IPv6 set both ways: as the index holds it (words) and with 128-bit address keys (wide).
std::pair<Workload, Workload> ipv6(const char* rulesPath, const char* tracePath) {
  std::istringstream ruleText(readAll(rulesPath));
  RuleLines lines = readRuleLines(ruleText, rulesPath, kFormat);
  if (lines.family != AddressFamily::Ipv6) {
    std::cerr << "wide_keys_bench: " << rulesPath << " is not an IPv6 set\n";
    std::exit(1);
  }
  std::vector<WideRule> written;
  std::vector<std::vector<std::pair<U128, U128>>> addresses(2);
  for (const Rule6& six : lines.ipv6) {
    const WideRule w = wideRule(six);
    written.push_back(w);
    for (std::size_t a = 0; a < 2; ++a) {
      const int length = w.length[a];
      const U128 mask = length <= 0 ? U128{0} : length >= 128 ? ~U128{0} : ~(~U128{0} >> length);
      const U128 lo = wideOf(w.address[a]) & mask;
      addresses[a].emplace_back(lo, lo | ~mask);
    }
  }
  const RuleList rules = indexRules(std::move(lines));
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> all, rest;
  for (Field f : fieldsOf(kIpv6FieldCount)) all.push_back(rangesOf(rules, f));
  for (Field f : {Field::SrcPort, Field::DstPort, Field::Protocol}) rest.push_back(rangesOf(rules, f));
  Workload words{"words", Classifier(rules.size(), all, {}), {}, {}};
  Workload wide{"wide", Classifier(rules.size(), rest, addresses), {}, {}};
  std::istringstream traceText(readAll(tracePath));
  const WideScan scan(written, rules, MatchMode::Range);
  readTrace6(traceText, tracePath, TraceLabels{std::nullopt, rules.size()},
             static_cast<std::size_t>(-1), [&](const Packet6& p) {
               const PacketKeys keys = packetKeys(p);
               const WidePacket as{{p.src, p.dst}, p.srcPort, p.dstPort, p.protocol};
               const std::uint32_t want = ruleNumber(scan.firstMatch(as, keys));
               Packet split;
               for (Field f : fieldsOf(kIpv6FieldCount)) split.narrow.push_back(keys[fieldPos(f)]);
               words.packets.push_back(split);
               words.expected.push_back(want);
               Packet whole;
               whole.wide = {wideOf(p.src), wideOf(p.dst)};
               whole.narrow = {p.srcPort, p.dstPort, p.protocol};
               wide.packets.push_back(whole);
               wide.expected.push_back(want);
             });
  return {std::move(words), std::move(wide)};
}

struct Figures {
  std::vector<double> ns;
  std::vector<double> searchNs;  // the searches alone
  double moves = 0, andWords = 0;
  std::size_t wrong = 0;
};

void pass(const Workload& w, Figures& out) {
  std::uint64_t moves = 0, andWords = 0;
  std::vector<std::uint32_t> answers(w.packets.size());
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < w.packets.size(); ++i) {
    answers[i] = w.classifier.classify(w.packets[i], moves, andWords);
  }
  const auto stop = std::chrono::steady_clock::now();
  out.ns.push_back(std::chrono::duration<double, std::nano>(stop - start).count() /
                   static_cast<double>(w.packets.size()));
  const auto n = static_cast<double>(w.packets.size());
  out.moves = static_cast<double>(moves) / n;
  out.andWords = static_cast<double>(andWords) / n;
  out.wrong = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) out.wrong += answers[i] != w.expected[i];
  std::uint64_t unused = 0, sink = 0;
  const auto from = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < w.packets.size(); ++i) {
    sink += w.classifier.classify(w.packets[i], unused, unused, false);
  }
  const auto to = std::chrono::steady_clock::now();
  asm volatile("" : : "r"(sink));
  out.searchNs.push_back(std::chrono::duration<double, std::nano>(to - from).count() /
                         static_cast<double>(w.packets.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::cerr << "usage: skipclass-wide-keys-bench IPV4_RULES IPV4_TRACE IPV6_RULES IPV6_TRACE [PASSES]\n";
    return 2;
  }
  const int passes = argc == 6 ? std::max(1, std::atoi(argv[5])) : 21;
  std::vector<Workload> workloads;
  workloads.push_back(ipv4(argv[1], argv[2]));
  auto [words, wide] = ipv6(argv[3], argv[4]);
  workloads.push_back(std::move(words));
  workloads.push_back(std::move(wide));
  std::vector<Figures> figures(workloads.size());
  for (int r = 0; r < passes; ++r) {
    for (std::size_t k = 0; k < workloads.size(); ++k) pass(workloads[k], figures[k]);
  }
  int status = 0;
  std::vector<double> median(workloads.size());
  for (std::size_t k = 0; k < workloads.size(); ++k) {
    Figures& f = figures[k];
    std::vector<double> sorted = f.ns;
    std::sort(sorted.begin(), sorted.end());
    median[k] = sorted[sorted.size() / 2];
    std::vector<double> searches = f.searchNs;
    std::sort(searches.begin(), searches.end());
    std::printf("%-6s least %.1f ns, median %.1f ns a packet (searches alone: least %.1f, median "
                "%.1f); %.2f moves, %.2f AND words a packet; %zu packets\n",
                workloads[k].name.c_str(), sorted.front(), median[k], searches.front(),
                searches[searches.size() / 2], f.moves, f.andWords, workloads[k].packets.size());
    if (f.wrong != 0) {
      std::printf("%-6s %zu answers differ from the linear scan\n", workloads[k].name.c_str(), f.wrong);
      status = 1;
    }
  }
  std::printf("ratio words/ipv4 %.2f wide/ipv4 %.2f words/wide %.2f (medians)\n", median[1] / median[0],
              median[2] / median[0], median[1] / median[2]);
  return status;
}
