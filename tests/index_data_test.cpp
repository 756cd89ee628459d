// The index as data and searches step by step: the trace of a search against the search
// itself and against walks worked out by hand, the dump of every list's nodes, --explain's
// options, its refusals and its text and drawing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/run.h"
#include "index/field_skip_list.h"
#include "index/skip_list.h"
#include "input/rule_reader.h"
#include "report/index_data.h"
#include "support/fake_clock.h"
#include "support/fixed_draws.h"
#include "support/memory_files.h"
#include "support/test_index.h"
#include "test_files.h"

using namespace skipclass;

namespace fs = std::filesystem;

namespace {

using Step = FieldSkipList::SearchStep;

// Inserts `key` as a node of exactly `level`.
void insertAt(FieldSkipList& list, std::uint32_t key, int level) {
  std::int32_t moves = 0;
  list.insert(
      key, "srcip", moves, [level] { return level; }, [](NodeSet&) {});
}

// A trace as text: per step its level and M (move), D (drop on a key) or E (drop at the
// end sentinel), with the key looked at: "3E 2M10 2E".
std::string stepsText(const FieldSkipList::SearchTrace& t) {
  std::string text;
  for (const Step& s : t.steps) {
    if (!text.empty()) text += ' ';
    text += std::to_string(s.level);
    switch (s.kind) {
      case Step::Kind::Move: text += "M" + std::to_string(s.key); break;
      case Step::Kind::Drop: text += "D" + std::to_string(s.key); break;
      case Step::Kind::DropAtEnd: text += "E"; break;
    }
  }
  return text;
}


struct WalkCase {
  std::uint32_t key;
  const char* steps;
  std::int32_t moves;
};

TEST(SearchTrace, FollowsTheWalkWorkedOutByHand) {
  // Keys 10 (level 3), 20 (1), 30 (2), 40 (1): level 2 holds 10; level 1 holds 10 and 30.
  FieldSkipList list(2147483647U, "headips", "NILips", 8);
  insertAt(list, 10, 3);
  insertAt(list, 20, 1);
  insertAt(list, 30, 2);
  insertAt(list, 40, 1);
  const WalkCase cases[] = {
      {5, "3E 2D10 1D10 0D10", 0},                 // below every key
      {10, "3E 2D10 1D10 0D10", 0},                // the first key
      {20, "3E 2M10 2E 1D30 0D20", 1},             // on level 0 only
      {25, "3E 2M10 2E 1D30 0M20 0D30", 2},        // between two keys
      {35, "3E 2M10 2E 1M30 1E 0D40", 2},          // ends level 1 on the end sentinel
      {40, "3E 2M10 2E 1M30 1E 0D40", 2},          // the last key
      {50, "3E 2M10 2E 1M30 1E 0M40 0E", 3},       // above every key
  };
  for (const WalkCase& c : cases) {
    const FieldSkipList::SearchTrace t = list.trace(c.key);
    EXPECT_EQ(t.startLevel, 4);
    EXPECT_EQ(stepsText(t), c.steps) << "key " << c.key;
    EXPECT_EQ(t.moves, c.moves) << "key " << c.key;
  }
  // An empty list: one look, at the end sentinel, on its one level.
  const FieldSkipList empty(2147483647U, "headips", "NILips", 8);
  EXPECT_EQ(stepsText(empty.trace(7)), "0E");
}

// On lists of random levels and keys, every traced walk is the search: the same moves and
// the same place, one Move step a move, and levels walked from the start level down to 0,
// each ended by exactly one look.
TEST(SearchTrace, IsTheSearchOnRandomLists) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    // Every other list is capped at the most levels a node may have.
    const int cap = round % 2 == 0 ? Skip_Node::kMaxLevel : 15;
    FieldSkipList list(4294967295U, "headipd", "NILipd", 8, cap);
    const int nodes = round * 7;
    std::vector<std::uint32_t> keys;
    for (int i = 0; i < nodes; ++i) {
      const std::uint32_t key = random() % 1000 + (round % 2 == 0 ? 0 : 4294966000U);
      int level = 1;
      while (level < cap && random() % 3 != 0) ++level;
      insertAt(list, key, level);
      keys.push_back(key);
    }
    keys.push_back(0);
    keys.push_back(4294967295U);
    for (int i = 0; i < 30; ++i) keys.push_back(random());
    for (std::uint32_t k : std::vector<std::uint32_t>(keys)) keys.push_back(k + 1);
    for (std::uint32_t key : keys) {
      std::int32_t moves = 0;
      const FieldSkipList::Place place = list.locate(key, moves);
      const FieldSkipList::SearchTrace t = list.trace(key);
      ASSERT_EQ(t.moves, moves) << "key " << key;
      EXPECT_EQ(t.place.below, place.below);
      EXPECT_EQ(t.place.atOrAbove, place.atOrAbove);
      EXPECT_EQ(std::count_if(t.steps.begin(), t.steps.end(),
                              [](const Step& s) { return s.kind == Step::Kind::Move; }),
                moves);
      int expectedLevel = list.startLevel() - 1;
      for (std::size_t s = 0; s < t.steps.size(); ++s) {
        ASSERT_EQ(t.steps[s].level, expectedLevel) << "key " << key << " step " << s;
        if (t.steps[s].kind == Step::Kind::Move) {
          EXPECT_LT(t.steps[s].key, key);
        } else {
          if (t.steps[s].kind == Step::Kind::Drop) {
            EXPECT_GE(t.steps[s].key, key);
          }
          --expectedLevel;
        }
      }
      EXPECT_EQ(expectedLevel, -1) << "key " << key;
    }
  }
}

// The five fields' rules (ClassBench lines) of the small whole-run cases.
const char* const kRules =
    "@10.0.0.0/8\t192.168.1.0/24\t0 : 65535\t80 : 80\t0x06/0xFF\n"
    "@10.1.0.0/16\t192.168.1.0/24\t1024 : 65535\t443 : 443\t0x11/0xFF\n"
    "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\n"
    "@192.168.0.0/16\t10.0.0.0/8\t53 : 53\t53 : 53\t0x11/0xff\n"
    "@10.1.2.0/24\t192.168.0.0/16\t0 : 65535\t80 : 90\t0x06/0xFF\n";

RuleList classBenchRules(const std::string& text) {
  std::istringstream in(text);
  return readRules(in, "rules.txt",
                   {RuleFileForm::Lines, ProtocolReading::Mask, static_cast<std::size_t>(-1)});
}

TEST(SearchTrace, OfAFieldGivesTheHitOfItsLookup) {
  const RuleList rules = classBenchRules(kRules);
  const TestIndex built(rules, TestIndex::Form().withSets(SetForm::Dense));
  const Skip_List& index = built.index;
  for (MatchMode mode : {MatchMode::Exact, MatchMode::Range}) {
    for (Field f : kIpv4Fields) {
      std::vector<std::uint32_t> values = {0, 1, 52, 53, 54, 85, 300, 167837696, 167837697,
                                           3232235777U, 4294967295U};
      for (std::uint32_t v : values) {
        const FieldHit hit = index.lookup(f, v, mode);
        const FieldTrace t = index.trace(f, v, mode);
        EXPECT_EQ(t.hit.found, hit.found) << v;
        EXPECT_EQ(t.hit.ids, hit.ids) << v;
        EXPECT_EQ(t.hit.sets, hit.sets) << v;
        EXPECT_EQ(t.hit.moves, hit.moves) << v;
        EXPECT_EQ(t.nodes[0] != nullptr, hit.found) << v;
        if (t.nodes[0] != nullptr && mode == MatchMode::Exact) {
          EXPECT_EQ(t.nodes[0]->key, v);
          EXPECT_EQ(t.nodes[1], t.nodes[0]);
        }
      }
    }
  }
}

CommandLine parse(const std::vector<std::string>& words) {
  std::vector<const char*> argv = {"skipclass"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(ExplainOption, TakesAShortListOfPacketNumbers) {
  const CommandLine one = parse({"--explain", "3"});
  EXPECT_EQ(one.config.explain, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(one.config.explainSvg, std::optional<std::string>("explain.svg"));
  const CommandLine list = parse({"--explain", "17,3,42", "--explain-svg", "paths.svg"});
  EXPECT_EQ(list.config.explain, (std::vector<std::uint64_t>{17, 3, 42}));
  EXPECT_EQ(list.config.explainSvg, std::optional<std::string>("paths.svg"));
  EXPECT_TRUE(parse({"--quiet"}).config.explain.empty());
  EXPECT_FALSE(parse({"--quiet"}).config.explainSvg);
  EXPECT_EQ(parse({"--explain", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"}).config.explain.size(),
            kMaxExplained);

  const struct {
    std::vector<std::string> words;
    const char* says;
  } refused[] = {
      {{"--explain", "0"}, "--explain: \"0\" is not a packet number (1 for the first packet)"},
      {{"--explain", "-1"}, "--explain: \"-1\" is not a packet number (1 for the first packet)"},
      {{"--explain", "x7"}, "--explain: \"x7\" is not a packet number (1 for the first packet)"},
      {{"--explain", "3,,4"}, "--explain: \"\" is not a packet number (1 for the first packet)"},
      {{"--explain", "3,"}, "--explain: \"\" is not a packet number (1 for the first packet)"},
      {{"--explain", "2 5"}, "--explain: \"2 5\" is not a packet number (1 for the first packet)"},
      {{"--explain", "99999999999999999999"},
       "--explain: \"99999999999999999999\" is not a packet number (1 for the first packet)"},
      {{"--explain", "5,7,5"}, "--explain: packet 5 is named twice"},
      {{"--explain", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"},
       "--explain: at most 16 packets at once, not 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"},
      {{"--explain-svg", "a.svg"}, "--explain-svg requires --explain"},
      {{"--explain", ""}, "--explain needs a value, not an empty one"},
  };
  for (const auto& c : refused) {
    try {
      parse(c.words);
      ADD_FAILURE() << c.words[0] << ' ' << c.words[1] << " accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.says);
    }
  }
}

class IndexDataOutputs : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("skipclass-index-data-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out" / "folder.csv");
    writeFile(dir_ / "rules.txt", kRules);
    writeFile(dir_ / "trace.txt",
              "167837697\t3232235777\t1024\t80\t6\t1\n1\t2\t3\t4\t255\t3\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> inputs() const {
    return {"--rules", (dir_ / "rules.txt").string(), "--trace", (dir_ / "trace.txt").string(),
            "--out", (dir_ / "out").string(), "--quiet"};
  }

  fs::path dir_;
};

TEST_F(IndexDataOutputs, AFolderOrAnInputIsRefusedBeforeTheRun) {
  const std::vector<std::vector<std::string>> refused = {
      {"--dump-index", "folder.csv"},
      {"--dump-index", "../rules.txt"},
      {"--dump-index", (dir_ / "trace.txt").string()},
      {"--dump-index", "a.csv", "--results", "./a.csv"},
      {"--explain", "1", "--explain-svg", "folder.csv"},
      {"--explain", "1", "--explain-svg", "../trace.txt"},
      {"--explain", "1", "--dump-index", "explain.svg"},
  };
  for (std::vector<std::string> words : refused) {
    const std::vector<std::string> in = inputs();
    words.insert(words.end(), in.begin(), in.end());
    EXPECT_THROW(checkOutputNames(parse(words).config), UsageError) << words[0] << ' ' << words[1];
  }
  std::vector<std::string> fine = {"--dump-index", "nodes.csv", "--explain", "1"};
  const std::vector<std::string> in = inputs();
  fine.insert(fine.end(), in.begin(), in.end());
  EXPECT_NO_THROW(checkOutputNames(parse(fine).config));
}

TEST_F(IndexDataOutputs, APacketBeyondTheTraceIsAUsageFaultAndNothingIsWritten) {
  writeFile(dir_ / "out" / "nodes.csv", "earlier\n");
  std::vector<std::string> words = {"--explain", "1,3", "--dump-index", "nodes.csv", "--results",
                                    "r.csv"};
  const std::vector<std::string> in = inputs();
  words.insert(words.end(), in.begin(), in.end());
  const CommandLine line = parse(words);
  std::ostringstream console, errors;
  {
    DiskFiles files(".", dir_ / "out");
    FakeClock clock;
    EXPECT_EQ(runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}),
              kStatusUsage);
  }
  EXPECT_EQ(errors.str(), "skipclass: --explain 3: the trace " + (dir_ / "trace.txt").string() +
                              " has 2 packets\n\nRun skipclass --help for the options.\n");
  EXPECT_EQ(console.str().find("packet 1:"), std::string::npos);
  EXPECT_EQ(readFile(dir_ / "out" / "nodes.csv"), "earlier\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"folder.csv", "nodes.csv"}));
}

// The dump read back: per field, its (key, level, rules) lines in file order.
std::map<std::string, std::vector<std::array<std::uint64_t, 4>>> readDump(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "field,key,level,rules,max_level");
  std::map<std::string, std::vector<std::array<std::uint64_t, 4>>> fields;
  std::vector<std::string> order;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string field, key, level, rules, cap;
    std::getline(row, field, ',');
    std::getline(row, key, ',');
    std::getline(row, level, ',');
    std::getline(row, rules, ',');
    std::getline(row, cap);
    if (order.empty() || order.back() != field) order.push_back(field);
    fields[field].push_back({std::stoull(key), std::stoull(level), std::stoull(rules),
                             std::stoull(cap)});
  }
  EXPECT_EQ(order, (std::vector<std::string>{"src_ip", "dst_ip", "src_port", "dst_port",
                                             "protocol"}));
  return fields;
}

// Runs the cases' rules and a trace in memory with `words` and returns the run's files.
struct MemoryRun {
  MemoryFiles files;
  std::string console;
  std::string errors;
  int status = -1;
};
void runInMemory(MemoryRun& run, const std::string& rules, const std::string& trace,
                 std::vector<std::string> words) {
  words.insert(words.end(), {"--rules", "rules.txt", "--trace", "trace.txt", "--quiet",
                             "--no-reports"});
  const CommandLine line = parse(words);
  run.files.setInput("rules.txt", rules);
  run.files.setInput("trace.txt", trace);
  std::ostringstream console, errors;
  FakeClock clock;
  run.status = runConfigured(line.config, run.files, console, errors, Clocks{clock, clock, clock});
  run.console = console.str();
  run.errors = errors.str();
}

// Every distinct end point of every rule, in increasing order, with the number of rules
// whose range holds it, counted rule by rule; and levels that are the index's.
TEST(IndexDump, ListsEveryEndPointWithTheRulesCoveringIt) {
  MemoryRun run;
  runInMemory(run, kRules, "1\t2\t3\t4\t5\t1\n", {"--dump-index", "nodes.csv", "--sets", "blocks", "--max-level", "3"});
  ASSERT_EQ(run.status, 0) << run.errors;
  const auto dump = readDump(run.files.output("nodes.csv").value());
  const RuleList rules = classBenchRules(kRules);
  LevelScheme capped;
  capped.maxLevel = 3;
  const TestIndex built(rules, TestIndex::Form().withSets(SetForm::Blocks).withLevels(capped));
  const Skip_List& index = built.index;
  std::size_t rows = 0;
  for (Field f : kIpv4Fields) {
    std::vector<std::uint32_t> points;
    for (const Rule& r : rules) {
      points.push_back(r.range(f).lo);
      points.push_back(r.range(f).hi);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    const auto& lines = dump.at(std::string(info(f).key));
    ASSERT_EQ(lines.size(), points.size()) << info(f).key;
    rows += lines.size();
    for (std::size_t k = 0; k < points.size(); ++k) {
      std::uint64_t covering = 0;
      for (const Rule& r : rules) covering += r.range(f).contains(points[k]);
      EXPECT_EQ(lines[k][0], points[k]);
      EXPECT_EQ(lines[k][2], covering) << info(f).key << " key " << points[k];
      const Skip_Node* node = index.list(f).find(points[k]);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(lines[k][1], static_cast<std::uint64_t>(node->level));
      EXPECT_EQ(lines[k][3], 3U);
    }
  }
  EXPECT_EQ(rows, static_cast<std::size_t>(index.nodeCount()));
}

// Counts the elements of `svg` drawn with `cls`.
std::size_t drawn(const std::string& svg, const std::string& cls) {
  const std::regex pattern("class=\"" + cls + "\"");
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(svg.begin(), svg.end(), pattern), std::sregex_iterator()));
}

// The text names every step, its moves and the rule; the drawing draws one line a move and
// one look a level for every field, and the nodes taken in every level they stand on.
TEST(Explain, TellsAndDrawsEverySearchOfItsPackets) {
  MemoryRun run;
  const std::string trace =
      "167837697\t3232235777\t1024\t80\t6\t1\n"
      "3232235521\t167772161\t53\t53\t17\t4\n"
      "1\t2\t3\t4\t300\t3\n";
  runInMemory(run, kRules, trace, {"--explain", "3,1", "--explain-svg", "paths.svg", "--results",
                                   "r.csv"});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::size_t p3 = run.console.find("packet 3: src_ip 0.0.0.1, dst_ip 0.0.0.2, src_port 3");
  const std::size_t p1 = run.console.find("packet 1: src_ip 10.1.0.1, dst_ip 192.168.1.1,");
  ASSERT_NE(p3, std::string::npos) << run.console;
  ASSERT_NE(p1, std::string::npos);
  EXPECT_LT(p3, p1);  // in the order given
  const std::string first = run.console.substr(p1);
  EXPECT_NE(first.find("  src_ip 167837697 (10.1.0.1): a list of "), std::string::npos);
  EXPECT_NE(first.find("rule 0\n"), std::string::npos) << first;
  // Packet 3's protocol 300 lies above every key of the protocol list.
  const std::string third = run.console.substr(p3, p1 - p3);
  EXPECT_NE(third.find("protocol 300: a list of 4 nodes"), std::string::npos) << third;
  EXPECT_NE(third.find("above every key: no rules\n"), std::string::npos) << third;
  EXPECT_NE(third.find("no rule (not matching)\n"), std::string::npos) << third;

  // The moves the text gives per field, summed per packet, are the drawing's move lines and
  // are at least the results' accesses (the largest of the five).
  const std::regex movesLine("    (\\d+) moves?, (\\d+) nodes? read; ");
  std::size_t moves = 0;
  std::size_t fields = 0;
  for (auto it = std::sregex_iterator(run.console.begin(), run.console.end(), movesLine);
       it != std::sregex_iterator(); ++it) {
    moves += std::stoul((*it)[1]);
    ++fields;
  }
  EXPECT_EQ(fields, 10U);
  const std::regex stepLine("    level \\d+: ");
  const std::size_t looks = static_cast<std::size_t>(std::distance(
      std::sregex_iterator(run.console.begin(), run.console.end(), stepLine),
      std::sregex_iterator()));
  const std::string svg = run.files.output("paths.svg").value();
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0U);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  // Beside the legend's one of each.
  EXPECT_EQ(drawn(svg, "move"), moves + 1);
  EXPECT_EQ(drawn(svg, "move") + drawn(svg, "look"), looks + 2);
  EXPECT_EQ(drawn(svg, "start"), 10U);
  EXPECT_EQ(drawn(svg, "value"), 10U + 1U);  // one a panel, one in the legend
}

// The rule found is the one --results gives, its position in the rule file, whatever the
// priority order.
TEST(Explain, NamesTheRuleAsTheResultsDo) {
  MemoryRun run;
  runInMemory(run, kRules, "167838209\t3232235530\t5\t85\t6\t5\n",
              {"--explain", "1", "--results", "r.csv", "--order", "length"});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string results = run.files.output("r.csv").value();
  EXPECT_EQ(results.substr(results.find('\n') + 1, 6), "1,4,4,") << results;
  EXPECT_NE(run.console.find("in all 5 fields; rule 4\n"), std::string::npos) << run.console;
}

}  // namespace
