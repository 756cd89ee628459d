// Research runs of IPv6 sets: the answers of a small set worked out by hand, the figures named
// by the addresses' words, and the inputs of the other family refused by file, line and token.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/run.h"
#include "driver/phases.h"
#include "driver/run_footprint.h"
#include "driver/update_phases.h"
#include "engine/linear_scan.h"
#include "report/index_data.h"
#include "support/fake_clock.h"
#include "support/memory_files.h"

namespace skipclass {
namespace {

// Rules in file order, each packet's first match beside it.
constexpr const char* kRules6 =
    "@2001:db8::/32\t::/0\t0 : 65535\t80 : 80\t0x06/0xFF\n"
    "@2001:db8:0:1::/64\t2001:db8::/33\t0 : 65535\t0 : 65535\t0x00/0x00\n"
    "@::ffff:10.0.0.0/104\t::/0\t0 : 65535\t0 : 65535\t0x00/0x00\n"
    "@::/0\t::/0\t0 : 65535\t0 : 65535\t0x11/0xFF\n";
constexpr const char* kTrace6 =
    "2001:db8::5\t1::1\t1000\t80\t6\n"               // rule 0
    "2001:db8:0:1::9\t2001:db8:7fff::\t1000\t443\t6\n"  // rule 1: bit 32 of the destination is 0
    "2001:db8:0:1::9\t2001:db8:8000::\t1000\t443\t6\n"  // none: outside the /33
    "::ffff:10.200.0.1\t::1\t5\t5\t6\n"             // rule 2: inside the /104 (10/8)
    "::FFFF:11.0.0.1\t::1\t5\t5\t17\n"              // rule 3
    "2001:db9::1\t::1\t5\t80\t6\n";                 // none
constexpr const char* kRules4 = "@10.0.0.0/8\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x06/0xFF\n";
constexpr const char* kTrace4 = "167772161\t1\t5\t5\t6\n";

struct Ran {
  MemoryFiles files;
  std::ostringstream console, errors;
  int status = -1;
};

void run(Ran& r, const std::string& rules, const std::string& trace,
         std::vector<std::string> words) {
  r.files.setInput("r", rules);
  r.files.setInput("t", trace);
  std::vector<std::string> all = {"skipclass", "--rules", "r", "--trace", "t", "--quiet"};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<const char*> argv;
  for (const std::string& w : all) argv.push_back(w.c_str());
  const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  FakeClock clock;
  r.status = runConfigured(line.config, r.files, r.console, r.errors, Clocks{clock, clock, clock});
}

TEST(Ipv6Run, AnswersEveryPacketAsItsAddressesSayAndNamesTheWords) {
  for (const char* engine : {"batch", "walk"}) {
    SCOPED_TRACE(engine);
    Ran r;
    run(r, kRules6, kTrace6,
        {"--verify", "--engine", engine, "--metrics", "m.json", "--results", "res.csv"});
    ASSERT_EQ(r.status, 0) << r.errors.str();
    std::istringstream results(*r.files.output("res.csv"));
    std::string header, row;
    std::getline(results, header);
    EXPECT_EQ(header.substr(0, header.find(",nodes,")),
              "packet,rule,label,accesses,moves,moves_src_ip.w0,moves_dst_ip.w0,moves_src_port,"
              "moves_dst_port,moves_protocol,moves_src_ip.w1,moves_src_ip.w2,moves_src_ip.w3,"
              "moves_dst_ip.w1,moves_dst_ip.w2,moves_dst_ip.w3");
    std::vector<std::string> rules;
    while (std::getline(results, row)) {
      const std::size_t a = row.find(',') + 1;
      rules.push_back(row.substr(a, row.find(',', a) - a));
    }
    EXPECT_EQ(rules, (std::vector<std::string>{"0", "1", "-1", "2", "3", "-1"}));

    const auto doc = nlohmann::json::parse(*r.files.output("m.json"));
    EXPECT_EQ(doc["index"]["address_family"], "ipv6");
    EXPECT_EQ(doc["options"]["family"], "auto");
    EXPECT_EQ(doc["verify"]["disagreements"], 0);
    std::vector<std::string> names;
    for (const auto& f : doc["index"]["fields"]) names.push_back(f["field"]);
    EXPECT_EQ(names, (std::vector<std::string>{"src_ip.w0", "dst_ip.w0", "src_port", "dst_port",
                                               "protocol", "src_ip.w1", "src_ip.w2", "src_ip.w3",
                                               "dst_ip.w1", "dst_ip.w2", "dst_ip.w3"}));
    EXPECT_TRUE(doc["latency_ns"].contains("dst_ip.w3"));
    const auto& reads = doc["lookup_reads"];
    // ::/0 and the /32s leave the lower words' lists a node or two: each search moves.
    EXPECT_GE(reads["moves_by_field"]["dst_ip"]["w3"]["max"], 1);
    EXPECT_GE(reads["nodes_by_field"]["src_ip"]["w1"]["avg"], 1.0);
  }
}

TEST(Ipv6Run, AnIpv4RunHasNoFiguresOfTheLowerWords) {
  Ran r;
  run(r, kRules4, kTrace4, {"--metrics", "m.json"});
  ASSERT_EQ(r.status, 0) << r.errors.str();
  const auto doc = nlohmann::json::parse(*r.files.output("m.json"));
  EXPECT_EQ(doc["index"]["address_family"], "ipv4");
  EXPECT_EQ(doc["index"]["fields"].size(), 5U);
  EXPECT_EQ(doc["index"]["fields"][0]["field"], "src_ip");
  EXPECT_FALSE(doc["lookup_reads"]["moves_by_field"]["src_ip"].contains("w1"));
}

struct Mixed {
  const char* name;
  const char* rules;
  const char* trace;
  std::vector<std::string> words;
  const char* message;
};

class Ipv6Refused : public testing::TestWithParam<Mixed> {};

TEST_P(Ipv6Refused, NamesTheFileTheLineAndTheToken) {
  const Mixed& c = GetParam();
  Ran r;
  if (c.words.size() > 1 && c.words[0] == "--update-rules") r.files.setInput("u", kRules6);
  run(r, c.rules, c.trace, c.words);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errors.str().find(c.message), std::string::npos) << r.errors.str();
}

INSTANTIATE_TEST_SUITE_P(
    Families, Ipv6Refused,
    testing::Values(
        Mixed{"ipv4_trace", kRules6, kTrace4, {},
              "t: line 1: source address \"167772161\": is not an IPv6 address"},
        Mixed{"ipv6_trace", kRules4, kTrace6, {},
              "t: line 1: bad value \"2001:db8::5\": an IPv6 address in the trace of an IPv4 "
              "rule set"},
        Mixed{"family_option", kRules6, kTrace6, {"--family", "ipv4"},
              "r: line 1: source address \"@2001:db8::/32\": is an IPv6 address in an IPv4 "
              "rule set (--family ipv4)"},
        Mixed{"update_rules", kRules4, kTrace4, {"--update-rules", "u", "--updates", "2"},
              "u: line 1: source address \"@2001:db8::/32\": is an IPv6 address in an IPv4 "
              "rule set (the family of r)"}),
    [](const testing::TestParamInfo<Mixed>& p) { return std::string(p.param.name); });

// The trace's values above their field are warned of by file, line and value; the packets are
// held to the memory the run may use as they are read: a trace of short lines, whose size
// counts fewer packets than it holds, is refused when the packets read pass what is left.
TEST(Ipv6Run, WarnsOfValuesAboveTheirFieldAndHoldsThePacketsToTheBudget) {
  Ran warned;
  run(warned, kRules6, std::string(kTrace6) + "::1\t::1\t70000\t5\t6\n", {});
  ASSERT_EQ(warned.status, 0) << warned.errors.str();
  EXPECT_EQ(warned.errors.str(),
            "t: warning: 1 packet value is above what its field holds and matches no rule there "
            "(line 7, source port 70000, above 65535)\n");

  std::string shortLines;
  for (int k = 0; k < 2000; ++k) shortLines += "::1 ::2 1 2 6\n";
  auto figure = [](const std::string& errors, const std::string& what) {
    const std::size_t at = errors.find(what);
    EXPECT_NE(at, std::string::npos) << errors;
    return at == std::string::npos ? 0 : std::stoull(errors.substr(at + what.size()));
  };
  const std::uint64_t perPacket = bytesPerPacket(kIpv6FieldCount);
  for (const bool verify : {false, true}) {
    SCOPED_TRACE(verify);
    std::vector<std::string> words = {"--memory-limit", "4K"};
    if (verify) words.push_back("--verify");
    Ran small;
    run(small, kRules6, shortLines, words);
    const std::string before = small.errors.str();
    const std::uint64_t rest =
        figure(before, "needs about ") - figure(before, "packets and their figures ");
    Ran refused;
    words[1] = std::to_string(rest + 1000 * perPacket);
    run(refused, kRules6, shortLines, words);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.str().find(", 1001 packets and their figures"), std::string::npos)
        << refused.errors.str();
    EXPECT_NE(refused.errors.str().find("of --memory-limit"), std::string::npos) << refused.errors.str();
    Ran fits;
    words[1] = std::to_string(rest + 2000 * perPacket + 4096);
    run(fits, kRules6, shortLines, words);
    EXPECT_EQ(fits.status, 0) << fits.errors.str();
  }
}

// The phases of an IPv6 run over kRules6 and kTrace6 with --verify, up to the packets read.
struct Phases {
  MemoryFiles files;
  std::ostringstream console, errors;
  FakeClock clock;
  TextWriter writer{false};
  CommandLine line;
  std::optional<RunContext> run;
  LoadedRules loaded;
  Packets packets;
  Phases() {
    files.setInput("r", kRules6);
    files.setInput("t", kTrace6);
    std::vector<const char*> argv = {"skipclass", "--rules", "r", "--trace", "t", "--verify",
                                     "--quiet"};
    line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    run.emplace(RunContext{line.config, files, console, errors, Clocks{clock, clock, clock}, writer});
    loaded = loadRules(*run);
    packets = readPackets(*run, loaded.rules.size(), std::nullopt, loaded.family);
  }
};

// What an index gives whose rules or packet keys are `rules` and `keys`: the first match of
// their words.
std::vector<RuleNumber> wordAnswers(const RuleList& rules, const std::vector<PacketKeys>& keys) {
  const LinearScan words(rules, MatchMode::Range, kIpv6FieldCount);
  std::vector<RuleNumber> answers;
  for (const PacketKeys& k : keys) answers.push_back(ruleNumber(words.firstMatch(k)));
  return answers;
}

// Faults of the word split that an index would share with a scan of the same words: a /33
// taken as exact on its second word, a packet's source words out of order. Only the scan of
// whole addresses sees them.
struct SplitFault {
  const char* name;
  std::function<void(RuleList&, std::vector<PacketKeys>&)> plant;
  std::uint64_t disagreements;
};

const std::vector<SplitFault>& splitFaults() {
  static const std::vector<SplitFault> faults = {
      {"none", [](RuleList&, std::vector<PacketKeys>&) {}, 0},
      {"prefix_33_exact_on_word_1",
       [](RuleList& rules, std::vector<PacketKeys>&) {
         for (Rule& r : rules) {
           if (r.filePosition == 1) r.field[fieldPos(kAddressWords[1][1])] = KeyRange{0, 0};
         }
       },
       1},
      {"source_words_swapped",
       [](RuleList&, std::vector<PacketKeys>& keys) {
         std::swap(keys[0][fieldPos(kAddressWords[0][0])], keys[0][fieldPos(kAddressWords[0][3])]);
       },
       1},
  };
  return faults;
}

TEST(Ipv6Verify, ScansWholeAddressesNotTheIndexWords) {
  for (const SplitFault& fault : splitFaults()) {
    SCOPED_TRACE(fault.name);
    Phases p;
    ASSERT_EQ(p.loaded.wide.size(), p.loaded.rules.size());
    ASSERT_EQ(p.packets.wide.size(), p.packets.keys.size());
    fault.plant(p.loaded.rules, p.packets.keys);
    const std::vector<RuleNumber> answers = wordAnswers(p.loaded.rules, p.packets.keys);
    const VerifyCounts v = verifyAnswers(*p.run, p.loaded, p.packets, answers);
    EXPECT_EQ(v.disagreements, fault.disagreements);
  }
}

// The check after updates too: the rules present at the end (the last of the file absent, so
// that a scan ignoring presence answers packet 5 with it) against the final index's answers.
TEST(Ipv6Verify, TheUpdateCheckScansWholeAddressesOfThePresentRules) {
  for (const SplitFault& fault : splitFaults()) {
    SCOPED_TRACE(fault.name);
    Phases p;
    RuleList& all = p.loaded.rules;
    ASSERT_EQ(all.back().filePosition, 3U);
    fault.plant(all, p.packets.keys);
    const std::size_t present = all.size() - 1;
    const RuleList presentRules(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(present));
    const LinearScan finalIndex(presentRules, MatchMode::Range, kIpv6FieldCount);
    const VerifiedUpdates v = verifyUpdates(*p.run, all, present, TimedUpdates{}, finalIndex,
                                            p.packets.keys, kIpv6FieldCount, p.loaded.wide,
                                            p.packets.wide);
    EXPECT_EQ(v.checked, p.packets.keys.size());
    EXPECT_EQ(v.disagreements, fault.disagreements);
  }
}

// A whole run of updates on an IPv6 set, rules of --update-rules among them, checked against
// the rules as written: every answer between and after the updates agrees.
TEST(Ipv6Verify, UpdatesOfARunAgreeWithTheScanOfWholeAddresses) {
  for (const char* engine : {"batch", "walk"}) {
    SCOPED_TRACE(engine);
    Ran r;
    r.files.setInput("u", "@2001:db8:0:1::/64\t::/0\t0 : 65535\t0 : 65535\t0x06/0xFF\n"
                          "@::/1\t::/0\t0 : 65535\t0 : 65535\t0x00/0x00\n");
    run(r, kRules6, kTrace6,
        {"--verify", "--engine", engine, "--updates", "20", "--update-rules", "u",
         "--update-every", "3", "--metrics", "m.json"});
    ASSERT_EQ(r.status, 0) << r.errors.str();
    const auto doc = nlohmann::json::parse(*r.files.output("m.json"));
    EXPECT_EQ(doc["updates"]["verify"]["disagreements"], 0);
    EXPECT_EQ(doc["updates"]["verify"]["packets"], 20 * 3 + 6);
  }
}

// The yardstick of an IPv6 update run is a build of all eleven lists: a fresh index of the
// rules present at the end holds about what the updated index holds, where a build of the
// first five lists alone would hold a fraction of it.
TEST(Ipv6Run, TheYardstickBuildsEveryWordsList) {
  Ran r;
  r.files.setInput("u",
                   "@2001:db8:0:1::/64\t2001:db8:1:2:3::/80\t0 : 65535\t0 : 65535\t0x06/0xFF\n"
                   "@2001:db8:5:6:7::/96\t::/0\t0 : 65535\t0 : 65535\t0x00/0x00\n");
  run(r, kRules6, kTrace6,
      {"--updates", "20", "--update-rules", "u", "--sets", "dense", "--metrics", "m.json"});
  ASSERT_EQ(r.status, 0) << r.errors.str();
  const auto u = nlohmann::json::parse(*r.files.output("m.json"))["updates"];
  const double fresh = u["fresh_index_bytes"].get<double>();
  const double updated = u["index_bytes"].get<double>();
  EXPECT_GT(fresh, 0.75 * updated) << fresh << " against " << updated;
  EXPECT_LT(fresh, 1.25 * updated) << fresh << " against " << updated;
}

// --explain on an IPv6 index writes a packet's addresses whole, in their short form (the
// longest run of two or more zero groups, the first of the longest, as "::").
TEST(Ipv6Explain, WritesThePacketsAddressesInTheirShortForm) {
  struct Case {
    std::array<std::uint32_t, 4> src;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 0}, "::"},
      {{0, 0, 0, 1}, "::1"},
      {{0x20010db8, 0, 0, 0}, "2001:db8::"},
      {{0x00000000, 0x0000ffff, 0x0a000001, 0x00000000}, "::ffff:a00:1:0:0"},
      {{0x00010000, 0x00000002, 0x00000000, 0x00000003}, "1:0:0:2::3"},
      {{0x00010000, 0x00000002, 0x00000000, 0x00030004}, "1::2:0:0:3:4"},
      {{0x00010000, 0x00020003, 0x00040005, 0x00060007}, "1:0:2:3:4:5:6:7"},
      {{0xfe800000, 0x00000000, 0x0abc0def, 0xffff0000}, "fe80::abc:def:ffff:0"},
  };
  for (const Case& c : cases) {
    PacketExplanation packet;
    packet.number = 1;
    packet.fields.resize(kIpv6FieldCount);
    for (std::size_t w = 0; w < 4; ++w) {
      packet.fields[fieldPos(kAddressWords[0][w])].value = c.src[w];
      packet.fields[fieldPos(kAddressWords[1][w])].value = w == 3 ? 1 : 0;
    }
    packet.fields[fieldPos(Field::SrcPort)].value = 1024;
    packet.fields[fieldPos(Field::DstPort)].value = 80;
    packet.fields[fieldPos(Field::Protocol)].value = 6;
    std::ostringstream out;
    writeExplanation(out, packet, IndexNodes(kIpv6FieldCount), MatchMode::Range, "dense");
    const std::string text = out.str();
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "packet 1: src_ip " + std::string(c.text) +
                  ", dst_ip ::1, src_port 1024, dst_port 80, protocol 6")
        << c.text;
  }
}

// --dump-index and --explain on an IPv6 index name each list by its word and show the words'
// keys in hexadecimal groups; the dump's keys stay numbers.
TEST(Ipv6Explain, NamesTheWordsAndShowsThemInHexadecimalGroups) {
  Ran r;
  run(r, kRules6, kTrace6,
      {"--dump-index", "d.csv", "--explain", "2", "--explain-svg", "e.svg"});
  ASSERT_EQ(r.status, 0) << r.errors.str();
  std::istringstream dump(*r.files.output("d.csv"));
  std::string line;
  std::getline(dump, line);
  std::vector<std::string> names;
  while (std::getline(dump, line)) {
    const std::string name = line.substr(0, line.find(','));
    if (names.empty() || names.back() != name) names.push_back(name);
    const std::string key = line.substr(name.size() + 1, line.find(',', name.size() + 1) - name.size() - 1);
    EXPECT_EQ(key.find_first_not_of("0123456789"), std::string::npos) << line;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"src_ip.w0", "dst_ip.w0", "src_port", "dst_port",
                                             "protocol", "src_ip.w1", "src_ip.w2", "src_ip.w3",
                                             "dst_ip.w1", "dst_ip.w2", "dst_ip.w3"}));

  const std::string text = r.console.str();
  EXPECT_NE(text.find("packet 2: src_ip 2001:db8:0:1::9, dst_ip 2001:db8:7fff::, src_port 1000, "
                      "dst_port 443, protocol 6\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  src_ip.w0 536939960 (2001:db8): a list of "), std::string::npos) << text;
  EXPECT_NE(text.find("  dst_ip.w1 2147418112 (7fff:0): a list of "), std::string::npos) << text;
  EXPECT_NE(text.find("  src_ip.w3 9 (0:9): a list of "), std::string::npos) << text;
  // /32 and /33 rules give the destination's second word the nodes 0 and 7fff:ffff (the /33's
  // last value), the packet between them.
  EXPECT_NE(text.find("between the nodes of 0:0 ("), std::string::npos) << text;
  // Every step of an address word names its key in groups; only the ports and the protocol
  // show numbers.
  const std::regex numberStep("level \\d+: (\\d+) is");
  std::size_t numbers = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), numberStep);
       it != std::sregex_iterator(); ++it) {
    EXPECT_LE(std::stoull((*it)[1]), 65535U) << it->str();
    ++numbers;
  }
  const std::regex groupStep("level \\d+: [0-9a-f]+:[0-9a-f]+ is");
  EXPECT_GT(std::distance(std::sregex_iterator(text.begin(), text.end(), groupStep),
                          std::sregex_iterator()),
            0);
  const std::string svg = *r.files.output("e.svg");
  EXPECT_NE(svg.find(">src_ip.w0 536939960 (2001:db8): "), std::string::npos);
  EXPECT_NE(svg.find("class=\"key\">2001:db8</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">src_ip 536939960"), std::string::npos);
}

}  // namespace
}  // namespace skipclass
