// The workload generator as built, run in a fresh folder per test: two names of one file are
// refused, a failed or interrupted run leaves every earlier file as it was and no temporary
// behind, a replaced file gets all of the new bytes, and the output for given arguments is
// fixed (the bundled examples, pinned digests, the rule limit).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tools/workload.h"
#include "engine/linear_scan.h"
#include "input/address6.h"
#include "input/rule_reader.h"
#include "input/trace6_reader.h"
#include "input/trace_reader.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

class Generator : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    base_ = fs::temp_directory_path() / ("skipclass-gen-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(base_);
    work_ = base_ / "work";
    fs::create_directories(work_);
  }
  void TearDown() override {
    fs::permissions(work_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(base_);
  }

  // Runs the generator in work_ with `args` (shell words; @W stands for work_'s absolute
  // path, @F for fullDevice()), between the shell text `prefix` and `suffix`; its error
  // stream goes to base_. Gives the exit status.
  int gen(const std::string& args, const std::string& prefix = "", const std::string& suffix = "") {
    std::string words = args;
    for (std::size_t at; (at = words.find("@W")) != std::string::npos;) {
      words.replace(at, 2, work_.string());
    }
    for (std::size_t at; (at = words.find("@F")) != std::string::npos;) {
      words.replace(at, 2, fullDevice().value_or("/dev/full"));
    }
    const std::string command = "cd '" + work_.string() + "' && " + prefix +
                                "'" SKIPCLASS_GEN "' " + words + " </dev/null >'" +
                                (base_ / "out").string() + "' 2>'" + (base_ / "err").string() +
                                "'" + suffix;
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string errors() const { return readFile(base_ / "err"); }

  // A device on which every write fails as on a full disk, outside work_, or nothing. The
  // system's /dev/full is shared by every process of the machine, and a program that puts
  // its output in place by renaming a temporary over the name (run as root) turns it into
  // a plain file that any write fills; the generator then replaces that file and succeeds.
  // So the test makes its own node of the same device where it may (as root), and takes
  // /dev/full only while it still is that device.
  std::optional<std::string> fullDevice() {
    if (full_) return full_;
    const dev_t full = makedev(1, 7);
    const fs::path own = base_ / "full";
    if (::mknod(own.c_str(), S_IFCHR | 0666, full) == 0) {
      if (failsWithNoSpace(own)) {
        full_ = own.string();
        return full_;
      }
      fs::remove(own);  // on a file system that refuses devices
    }
    struct stat st {};
    if (::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == full &&
        failsWithNoSpace("/dev/full")) {
      full_ = "/dev/full";
    }
    return full_;
  }

  // Everything in work_: a file's bytes, a link's target, a folder or a pipe.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(work_)) {
      const std::string name = e.path().lexically_relative(work_).string();
      if (e.is_symlink()) {
        all[name] = "link to " + fs::read_symlink(e.path()).string();
      } else if (e.is_directory()) {
        all[name] = "folder";
      } else if (e.is_fifo()) {
        all[name] = "pipe";
      } else {
        all[name] = readFile(e.path());
      }
    }
    return all;
  }

  fs::path base_, work_;
  std::optional<std::string> full_;

 private:
  // Whether a write of one byte to the device fails with "No space left on device".
  static bool failsWithNoSpace(const fs::path& device) {
    const int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool full = ::write(fd, "x", 1) < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
  }
};

// The setups below work in the given folder.
using Prepare = void (*)(const fs::path&);

void oldRules(const fs::path& w) { writeFile(w / "a.txt", "old rules\n"); }
void oldRulesAndTrace(const fs::path& w) {
  oldRules(w);
  writeFile(w / "t.txt", "old trace\n");
}
void nothing(const fs::path&) {}

struct Case {
  const char* name;
  Prepare prepare;
  const char* args;
  const char* message;  // part of the error message
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string caseName(const testing::TestParamInfo<Case>& param) { return param.param.name; }

class SameFile : public Generator, public testing::WithParamInterface<Case> {};

TEST_P(SameFile, IsRefusedAndNothingChanges) {
  GetParam().prepare(work_);
  const auto before = contents();
  EXPECT_EQ(gen(std::string("--rules 5 --packets 5 ") + GetParam().args), 2) << errors();
  EXPECT_NE(errors().find(GetParam().message), std::string::npos) << errors();
  EXPECT_EQ(contents(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SameFile,
    testing::Values(
        Case{"SameString", oldRules, "--rules-out a.txt --trace-out a.txt", "both name 'a.txt'"},
        Case{"DotSlash", oldRules, "--rules-out a.txt --trace-out ./a.txt",
             "--rules-out 'a.txt' and --trace-out './a.txt' name the same file"},
        Case{"AbsolutePath", oldRules, "--rules-out @W/a.txt --trace-out a.txt", "same file"},
        Case{"ThroughParent",
             [](const fs::path& w) {
               oldRules(w);
               fs::create_directory(w / "sub");
             },
             "--rules-out sub/../a.txt --trace-out a.txt", "same file"},
        Case{"SymbolicLink",
             [](const fs::path& w) {
               oldRules(w);
               fs::create_symlink("a.txt", w / "l.txt");
             },
             "--rules-out a.txt --trace-out l.txt", "same file"},
        Case{"HardLink",
             [](const fs::path& w) {
               oldRules(w);
               fs::create_hard_link(w / "a.txt", w / "h.txt");
             },
             "--rules-out h.txt --trace-out a.txt", "same file"},
        Case{"NewFileDotSlash", nothing, "--rules-out n.txt --trace-out ./n.txt", "same file"},
        Case{"NewFileInLinkedFolder",
             [](const fs::path& w) {
               fs::create_directory(w / "d");
               fs::create_directory_symlink("d", w / "dl");
             },
             "--rules-out d/n.txt --trace-out dl/n.txt", "same file"},
        Case{"NewFileBehindDanglingLink",
             [](const fs::path& w) { fs::create_symlink("n.txt", w / "l.txt"); },
             "--rules-out l.txt --trace-out n.txt", "same file"}),
    caseName);

// A name beside the other one, or a folder of the same name elsewhere, is a different file.
TEST_F(Generator, SimilarNamesOfDifferentFilesAreWritten) {
  fs::create_directory(work_ / "d");
  EXPECT_EQ(gen("--rules 5 --packets 5 --rules-out a.txt --trace-out d/a.txt"), 0) << errors();
  EXPECT_EQ(readFile(work_ / "a.txt"), workload::generate(5, 5, 1).rules);
  EXPECT_EQ(readFile(work_ / "d/a.txt"), workload::generate(5, 5, 1).trace);
}

class FailedWrite : public Generator, public testing::WithParamInterface<Case> {};

TEST_P(FailedWrite, LeavesEarlierFilesAndNoTemporary) {
  if (std::string(GetParam().args).find("@F") != std::string::npos && !fullDevice()) {
    GTEST_SKIP() << "no full device: /dev/full is missing or no longer the full device, and "
                    "this user cannot make one";
  }
  GetParam().prepare(work_);
  const auto before = contents();
  EXPECT_EQ(gen(std::string("--rules 50 --packets 200000 ") + GetParam().args), 1) << errors();
  std::string message = GetParam().message;
  if (const std::size_t at = message.find("@F"); at != std::string::npos) {
    message.replace(at, 2, *fullDevice());
  }
  EXPECT_NE(errors().find(message), std::string::npos) << errors();
  EXPECT_EQ(contents(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FailedWrite,
    testing::Values(Case{"TraceToFullDevice", oldRules, "--rules-out a.txt --trace-out @F",
                         "writing '@F' failed: No space left on device"},
                    Case{"RulesToFullDevice", oldRulesAndTrace, "--rules-out @F --trace-out t.txt",
                         "writing '@F' failed: No space left on device"},
                    Case{"TraceIsAFolder",
                         [](const fs::path& w) {
                           oldRules(w);
                           fs::create_directory(w / "t.txt");
                         },
                         "--rules-out a.txt --trace-out t.txt",
                         "cannot write 't.txt': it is a folder"},
                    Case{"RulesIsAFolder",
                         [](const fs::path& w) {
                           oldRulesAndTrace(w);
                           fs::create_directory(w / "r");
                         },
                         "--rules-out r --trace-out t.txt", "cannot write 'r': it is a folder"},
                    Case{"FolderMissing", oldRules, "--rules-out a.txt --trace-out missing/t.txt",
                         "cannot write 'missing/t.txt'"},
                    Case{"FolderIsAFile", oldRules, "--rules-out a.txt --trace-out a.txt/t.txt",
                         "cannot write 'a.txt/t.txt'"},
                    Case{"NameEndsInASlash", oldRules, "--rules-out a.txt --trace-out t/",
                         "cannot write 't/'"}),
    caseName);

// Root writes into a read-only folder, so the run is made as an unprivileged user. The rules
// temporary is made in a writable folder first; the trace's folder then refuses its own.
TEST_F(Generator, ReadOnlyFolderLeavesEarlierFilesAndNoTemporary) {
  if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run as an unprivileged user";
  }
  const std::string asOtherUser = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  fs::permissions(base_, fs::perms::all);
  fs::permissions(work_, fs::perms::all);
  oldRules(work_);
  fs::permissions(work_ / "a.txt", fs::perms::all);
  fs::create_directory(work_ / "ro");
  fs::permissions(work_ / "ro", fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  if (std::system(
          (asOtherUser + "test -x '" SKIPCLASS_GEN "' -a -w '" + work_.string() + "'").c_str()) !=
      0) {
    GTEST_SKIP() << "the unprivileged user cannot reach the generator or the folder";
  }
  const auto before = contents();
  EXPECT_EQ(gen("--rules 5 --packets 5 --rules-out a.txt --trace-out ro/t.txt", asOtherUser), 1);
  EXPECT_NE(errors().find("cannot write 'ro/t.txt'"), std::string::npos) << errors();
  EXPECT_NE(errors().find("Permission denied"), std::string::npos) << errors();
  EXPECT_EQ(contents(), before);
}

// A terminating signal in the middle of a long trace removes both temporaries.
TEST_F(Generator, InterruptedRunLeavesEarlierFilesAndNoTemporary) {
  oldRulesAndTrace(work_);
  const auto before = contents();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(work_.c_str()) == 0) {
      execl(SKIPCLASS_GEN, SKIPCLASS_GEN, "--rules", "100", "--packets", "1000000000",
            "--rules-out", "a.txt", "--trace-out", "t.txt", static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  const auto temporaries = [this] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(work_)) {
      n += e.path().filename().string().find(".tmp-") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (temporaries() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(temporaries(), 2);
  kill(child, SIGINT);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline + 20s) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the generator did not stop on SIGINT";
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(contents(), before);
}

// Longer old files are replaced as a whole, through a symbolic link (which stays a link), with
// the old permission bits, and nothing else is left in the folder.
TEST_F(Generator, ReplacesEarlierFilesWhole) {
  writeFile(work_ / "a.txt", std::string(100000, 'x'));
  writeFile(work_ / "real.txt", std::string(1000000, 'y'));
  fs::create_symlink("real.txt", work_ / "t.txt");
  fs::permissions(work_ / "a.txt", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(gen("--rules 7 --packets 20 --seed 3 --rules-out a.txt --trace-out t.txt"), 0)
      << errors();
  const workload::Texts expected = workload::generate(7, 20, 3);
  EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"a.txt", expected.rules},
                                                            {"real.txt", expected.trace},
                                                            {"t.txt", "link to real.txt"}}));
  EXPECT_EQ(fs::status(work_ / "a.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(errors(), "");
}

// A pipe is written into, not replaced by a regular file.
TEST_F(Generator, WritesIntoAPipeInPlace) {
  ASSERT_EQ(mkfifo((work_ / "pipe").c_str(), 0600), 0);
  const std::string got = (base_ / "got").string();
  ASSERT_EQ(gen("--rules 9 --packets 30000 --rules-out a.txt --trace-out pipe",
                "{ timeout 20 cat pipe >'" + got + "' & } && ", "; s=$?; wait; exit $s"),
            0)
      << errors();
  EXPECT_EQ(readFile(got), workload::generate(9, 30000, 1).trace);
  EXPECT_EQ(contents().at("pipe"), "pipe");
}

TEST_F(Generator, ReproducesTheBundledExamples) {
  ASSERT_EQ(gen("--rules 100 --packets 1000 --seed 1 --rules-out r.txt --trace-out t.txt"), 0)
      << errors();
  EXPECT_EQ(readFile(work_ / "r.txt"),
            readFile(fs::path(SKIPCLASS_EXAMPLES_DIR) / "MyFilters.txt"));
  EXPECT_EQ(readFile(work_ / "t.txt"),
            readFile(fs::path(SKIPCLASS_EXAMPLES_DIR) / "MyFilters_trace.txt"));
}

// Digests of outputs that benchmarks and earlier experiments rely on; a change of the draw
// sequence shows here.
struct Pinned {
  const char* name;
  const char* args;
  std::uint64_t rules;
  std::uint64_t trace;
};

void PrintTo(const Pinned& p, std::ostream* os) { *os << p.name; }

class PinnedOutput : public Generator, public testing::WithParamInterface<Pinned> {};

TEST_P(PinnedOutput, KeepsItsBytes) {
  ASSERT_EQ(gen(std::string(GetParam().args) + " --rules-out r.txt --trace-out t.txt"), 0)
      << errors();
  EXPECT_EQ(fnv1a(readFile(work_ / "r.txt")), GetParam().rules);
  EXPECT_EQ(fnv1a(readFile(work_ / "t.txt")), GetParam().trace);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PinnedOutput,
    testing::Values(Pinned{"OneRule", "--rules 1 --packets 3000 --seed 123456789",
                           0xde7f6b1020d03f70ULL, 0xaef0bfec0f4c09d3ULL},
                    Pinned{"Rules333", "--rules 333 --packets 3000 --seed 1", 0x3dfb30914fa28fe5ULL,
                           0xb7690c00d05581e5ULL},
                    Pinned{"Rules485", "--rules 485 --packets 3000 --seed 7", 0xafeea902821064e4ULL,
                           0x49913757224d7c42ULL},
                    Pinned{"Rules10000", "--rules=10000 --packets=3000 --seed=7",
                           0xc0583127956d0e6aULL, 0x8833d550ddc42ad9ULL}),
    [](const testing::TestParamInfo<Pinned>& param) { return std::string(param.param.name); });

TEST_F(Generator, SameArgumentsGiveTheSameBytes) {
  const std::string args = "--rules 200 --packets 5000 --seed 42";
  ASSERT_EQ(gen(args + " --rules-out r1 --trace-out t1"), 0) << errors();
  ASSERT_EQ(gen(args + " --rules-out r2 --trace-out t2"), 0) << errors();
  ASSERT_EQ(gen("--rules 200 --packets 10 --seed 42 --rules-out r3 --trace-out t3"), 0);
  ASSERT_EQ(gen("--rules 200 --packets 5000 --seed 43 --rules-out r4 --trace-out t4"), 0);
  const auto all = contents();
  EXPECT_EQ(all.at("r1"), all.at("r2"));
  EXPECT_EQ(all.at("t1"), all.at("t2"));
  EXPECT_EQ(all.at("r1"), all.at("r3"));  // the rules do not depend on the packet count
  EXPECT_NE(all.at("r1"), all.at("r4"));
  EXPECT_NE(all.at("t1"), all.at("t4"));
}

struct Limit {
  const char* rules;
  int status;
};

void PrintTo(const Limit& l, std::ostream* os) { *os << "--rules " << l.rules; }

class RuleLimit : public Generator, public testing::WithParamInterface<Limit> {};

TEST_P(RuleLimit, AcceptsOneToAMillion) {
  EXPECT_EQ(gen(std::string("--rules ") + GetParam().rules + " --packets 1"), GetParam().status)
      << errors();
  if (GetParam().status == 2) {
    EXPECT_NE(errors().find("--rules must be a number from 1 to 1000000,"), std::string::npos)
        << errors();
    EXPECT_TRUE(contents().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, RuleLimit,
                         testing::Values(Limit{"0", 2}, Limit{"1", 0}, Limit{"486", 0},
                                         Limit{"10001", 0}, Limit{"1000000", 0},
                                         Limit{"1000001", 2}, Limit{"18446744073709551617", 2}),
                         [](const testing::TestParamInfo<Limit>& param) {
                           return "Rules" + std::string(param.param.rules);
                         });

// --zipf S: the same rules, packets of a trace skewed toward a few rules, more so the larger
// S; the same arguments the same bytes; an exponent out of 1 to 3 is a usage fault.
TEST_F(Generator, ZipfTracesFavourAFewRules) {
  // The share of the packets that name the most named tenth of the rules.
  const auto hottestTenth = [this](const std::string& trace) {
    std::istringstream lines(readFile(work_ / trace));
    std::map<std::uint64_t, std::size_t> named;
    std::size_t packets = 0;
    for (std::string line; std::getline(lines, line); ++packets) {
      ++named[std::stoull(line.substr(line.rfind('\t') + 1))];
    }
    std::vector<std::size_t> counts;
    for (const auto& [rule, n] : named) counts.push_back(n);
    std::sort(counts.rbegin(), counts.rend());
    counts.resize(std::min<std::size_t>(counts.size(), 100));
    return static_cast<double>(std::accumulate(counts.begin(), counts.end(), std::size_t{0})) /
           static_cast<double>(packets);
  };
  const std::string args = "--rules 1000 --packets 20000 --seed 5";
  ASSERT_EQ(gen(args + " --rules-out r0 --trace-out t0"), 0) << errors();
  ASSERT_EQ(gen(args + " --zipf 1 --rules-out r1 --trace-out t1"), 0) << errors();
  ASSERT_EQ(gen(args + " --zipf=1 --rules-out r1b --trace-out t1b"), 0) << errors();
  ASSERT_EQ(gen(args + " --zipf 2 --rules-out r2 --trace-out t2"), 0) << errors();
  const auto all = contents();
  EXPECT_EQ(all.at("r0"), all.at("r1"));
  EXPECT_EQ(all.at("t1"), all.at("t1b"));
  const double even = hottestTenth("t0"), one = hottestTenth("t1"), two = hottestTenth("t2");
  EXPECT_LT(even, 0.2);   // about a tenth, drawn evenly
  EXPECT_GT(one, 0.55);   // H(100) / H(1000): about 0.69
  EXPECT_GT(two, 0.95);   // nearly all
  for (const char* bad : {"0", "4", "x", "1.5"}) {
    EXPECT_EQ(gen(std::string("--rules 5 --packets 5 --zipf ") + bad), 2) << bad;
    EXPECT_NE(errors().find("--zipf must be a whole number from 1 to 3"), std::string::npos) << errors();
  }
}

// At large sizes the rules are still distinct, and every packet names one of them.
TEST_F(Generator, LargeSetsHaveDistinctRulesAndEveryPacketNamesOne) {
  for (const std::size_t n : {std::size_t{10000}, std::size_t{200000}}) {
    ASSERT_EQ(gen("--rules " + std::to_string(n) + " --packets 20000 --rules-out r.txt --trace-out t.txt"), 0)
        << errors();
    std::istringstream rules(readFile(work_ / "r.txt"));
    std::set<std::string> lines;
    std::size_t count = 0;
    for (std::string line; std::getline(rules, line); ++count) lines.insert(line);
    EXPECT_EQ(count, n);
    EXPECT_EQ(lines.size(), n);

    std::istringstream trace(readFile(work_ / "t.txt"));
    std::set<std::uint64_t> named;
    std::size_t packets = 0;
    for (std::string line; std::getline(trace, line); ++packets) {
      std::istringstream fields(line);
      std::vector<std::uint64_t> v;
      for (std::uint64_t x; fields >> x;) v.push_back(x);
      ASSERT_EQ(v.size(), 7U) << line;
      ASSERT_LT(v[6], n) << line;
      named.insert(v[6]);
    }
    EXPECT_EQ(packets, 20000U);
    EXPECT_GT(named.size(), 8000U);  // packets come from rules all over the file
  }
}

// --family ipv6: the same set and trace mapped under one routing prefix. Each mapped packet's
// first match, by a scan of whole 128-bit addresses, is its IPv4 form's first match; the
// prefix lengths are the IPv4 ones plus 32 (a host /32 becomes a /128).
TEST_F(Generator, Ipv6FamilyKeepsEveryAnswerOfTheIpv4Set) {
  const std::string args = "--rules 300 --packets 3000 --seed 9";
  ASSERT_EQ(gen(args + " --rules-out r4 --trace-out t4"), 0) << errors();
  ASSERT_EQ(gen(args + " --family ipv6 --rules-out r6 --trace-out t6"), 0) << errors();
  using namespace skipclass;
  std::istringstream rules4(readFile(work_ / "r4")), rules6(readFile(work_ / "r6"));
  const RuleList four = readRules(rules4, "r4", {RuleFileForm::Lines, ProtocolReading::Mask, 300});
  const RuleLines six = readRuleLines(
      rules6, "r6", {RuleFileForm::Lines, ProtocolReading::Mask, 300, AddressFamily::Auto});
  ASSERT_EQ(six.family, AddressFamily::Ipv6);
  ASSERT_EQ(six.ipv6.size(), four.size());
  std::vector<std::string> lines6;
  {
    std::istringstream all(readFile(work_ / "r6"));
    for (std::string line; std::getline(all, line);) lines6.push_back(line);
  }
  ASSERT_EQ(lines6.size(), four.size());
  std::vector<WideRule> wide;
  for (std::size_t j = 0; j < four.size(); ++j) {
    const Rule6& r = six.ipv6[j];
    for (std::size_t side = 0; side < 2; ++side) {
      const std::int32_t v4 = side == 0 ? four[j].srcPrefixLen : four[j].dstPrefixLen;
      const std::int32_t v6 = side == 0 ? r.base.srcPrefixLen : r.base.dstPrefixLen;
      EXPECT_EQ(v6, v4 == 32 ? 128 : 32 + v4) << "rule " << j;
      // One routing prefix for every address, in 2000::/3.
      EXPECT_EQ(r.written[side][0], six.ipv6[0].written[0][0]);
      EXPECT_EQ(r.written[side][0] >> 29, 1U);
    }
    EXPECT_EQ(r.base.range(Field::DstPort), four[j].range(Field::DstPort));
    // Written in the recommended text form.
    std::istringstream line(lines6[j]);
    std::string srcToken, dstToken;
    line >> srcToken >> dstToken;
    EXPECT_EQ(srcToken.substr(1, srcToken.find('/') - 1), address6Text(r.written[0])) << lines6[j];
    EXPECT_EQ(dstToken.substr(0, dstToken.find('/')), address6Text(r.written[1])) << lines6[j];
    wide.push_back({r.written, {r.base.srcPrefixLen, r.base.dstPrefixLen},
                    r.base.range(Field::SrcPort), r.base.range(Field::DstPort),
                    r.base.range(Field::Protocol)});
  }
  std::istringstream trace4(readFile(work_ / "t4")), trace6(readFile(work_ / "t6"));
  const TraceData packets4 = readTraceFile(trace4, "t4", TraceForm::Lines, std::nullopt,
                                           std::numeric_limits<std::size_t>::max(),
                                           TraceLabels{std::nullopt, four.size()});
  const Trace6Data packets6 = readTrace6(trace6, "t6", TraceLabels{std::nullopt, four.size()});
  ASSERT_EQ(packets6.packets.size(), packets4.packets.size());
  EXPECT_EQ(packets6.labels, packets4.labels);
  const LinearScan scan4(four, MatchMode::Range);
  const RuleList indexed = indexRules(RuleLines(six));
  const WideScan scan6(wide, indexed, MatchMode::Range);
  std::size_t matched = 0;
  for (std::size_t i = 0; i < packets4.packets.size(); ++i) {
    const Packet6& p = packets6.packets[i];
    const std::size_t want = scan4.firstMatch(packetKeys(packets4.packets[i], TraceForm::Lines));
    const std::size_t got =
        scan6.firstMatch({{p.src, p.dst}, p.srcPort, p.dstPort, p.protocol}, packetKeys(p));
    ASSERT_EQ(got, want) << "packet " << i + 1;
    matched += got != RuleBits::npos;
  }
  EXPECT_GT(matched, packets4.packets.size() / 2);
  // The IPv4 output is as it was: the mapping only writes.
  ASSERT_EQ(gen(args + " --family ipv4 --rules-out r4b --trace-out t4b"), 0) << errors();
  EXPECT_EQ(readFile(work_ / "r4b"), readFile(work_ / "r4"));
  EXPECT_EQ(readFile(work_ / "t4b"), readFile(work_ / "t4"));
  EXPECT_EQ(gen("--rules 1 --packets 1 --family ipv5"), 2);
  EXPECT_NE(errors().find("--family must be ipv4 or ipv6, got 'ipv5'"), std::string::npos);
}

}  // namespace
