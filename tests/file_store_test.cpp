// DiskFiles on a real folder: what each kind of name becomes when a research run writes an
// output to it (a file, no file, a link, a link to a link, a device, a FIFO), when outputs
// are put in place, and what is left when they cannot be.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/file_store.h"
#include "support/memory_files.h"
#include "platform/temporary_files.h"
#include "report/output.h"
#include "test_files.h"

using namespace skipclass;

namespace fs = std::filesystem;

namespace {

// The store's faults as the run writes them: worded by the writer, each line ended.
std::string openMessage(const DiskFiles& files, const std::string& name) {
  return TextWriter().outputFault(files.openFault(name, OutputRole::Output)) + "\n";
}
std::string writeMessage(const DiskFiles& files, const std::string& name) {
  return TextWriter().outputFault(files.writeFault(name, OutputRole::Output)) + "\n";
}
std::string commitMessages(DiskFiles& files) {
  std::string lines;
  for (const OutputFault& fault : files.commitOutputs())
    lines += TextWriter().outputFault(fault) + "\n";
  return lines;
}

class DiskOutputs : public testing::Test {
 protected:
  void SetUp() override {
    std::string leaf = "skipclass-store-" + std::to_string(getpid()) + "-" +
                       testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : leaf) {
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / leaf;
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The names in a folder that hold a temporary's mark.
  static std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string leaf = entry.path().filename().string();
      if (leaf.find(".tmp-") != std::string::npos) found.push_back(leaf);
    }
    return found;
  }

  fs::path out() const { return dir_ / "out"; }

  fs::path dir_;
};

// How a name stands before the run, and where its bytes must end up.
struct NameCase {
  const char* label;
  std::function<void(const fs::path& out, const fs::path& elsewhere)> make;
  const char* written;  // the file that must hold the new text, from the folder's parent
  bool isLink;          // the name itself must still be a link afterwards
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class OutputName : public DiskOutputs, public testing::WithParamInterface<NameCase> {};

TEST_P(OutputName, IsReplacedOnlyWhenCommittedAndStaysWhatItWas) {
  const NameCase& c = GetParam();
  c.make(out(), dir_ / "elsewhere");
  const fs::path written = dir_ / c.written;
  const std::string before = fs::exists(written) ? readFile(written) : "(none)";
  const auto held = temporary_files::count();
  {
    DiskFiles files(dir_, out());
    auto stream = files.openOutput("o.csv");
    ASSERT_TRUE(stream) << openMessage(files, "o.csv");
    *stream << "new text\n";
    stream->flush();
    // Until committed the earlier file stands, and the temporary is beside the file it
    // replaces, the link's target for a link.
    EXPECT_EQ(fs::exists(written) ? readFile(written) : "(none)", before);
    EXPECT_EQ(temporaries(written.parent_path()).size(), 1U);
    EXPECT_EQ(temporary_files::count(), held + 1);
    EXPECT_EQ(commitMessages(files), "");
  }
  EXPECT_EQ(readFile(written), "new text\n");
  EXPECT_EQ(fs::is_symlink(out() / "o.csv"), c.isLink);
  EXPECT_TRUE(temporaries(out()).empty());
  EXPECT_TRUE(temporaries(dir_ / "elsewhere").empty());
  EXPECT_EQ(temporary_files::count(), held);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputName,
    testing::Values(
        NameCase{"NoFile", [](const fs::path&, const fs::path&) {}, "out/o.csv", false},
        NameCase{"File",
                 [](const fs::path& o, const fs::path&) { writeFile(o / "o.csv", "earlier\n"); },
                 "out/o.csv", false},
        NameCase{"Link",
                 [](const fs::path& o, const fs::path& e) {
                   writeFile(e / "t.csv", "earlier\n");
                   fs::create_symlink(e / "t.csv", o / "o.csv");
                 },
                 "elsewhere/t.csv", true},
        NameCase{"RelativeLinkToALink",
                 [](const fs::path& o, const fs::path& e) {
                   writeFile(e / "t.csv", "earlier\n");
                   fs::create_symlink("t.csv", e / "hop");
                   fs::create_symlink("../elsewhere/hop", o / "o.csv");
                 },
                 "elsewhere/t.csv", true},
        NameCase{"LinkToNoFile",
                 [](const fs::path& o, const fs::path& e) {
                   fs::create_symlink(e / "new.csv", o / "o.csv");
                 },
                 "elsewhere/new.csv", true},
        // A chain of six links, relative and absolute by turns, across both folders.
        NameCase{"ChainOfSixLinks",
                 [](const fs::path& o, const fs::path& e) {
                   writeFile(e / "t.csv", "earlier\n");
                   fs::create_symlink("t.csv", e / "hop5");
                   fs::create_symlink(e / "hop5", o / "hop4");
                   fs::create_symlink("../elsewhere/hop3", o / "hop3b");
                   fs::create_symlink("hop4", o / "hop3");
                   fs::create_symlink("../out/hop3", e / "hop3");
                   fs::create_symlink("hop3b", o / "o.csv");
                 },
                 "elsewhere/t.csv", true}),
    [](const testing::TestParamInfo<NameCase>& param) { return std::string(param.param.label); });

TEST_F(DiskOutputs, AnOutputNeverCommittedLeavesTheEarlierFileAndNoTemporary) {
  writeFile(out() / "o.csv", "earlier\n");
  writeFile(dir_ / "elsewhere" / "t.csv", "earlier\n");
  fs::create_symlink(dir_ / "elsewhere" / "t.csv", out() / "link.csv");
  const auto held = temporary_files::count();
  {
    DiskFiles files(dir_, out());
    for (const char* name : {"o.csv", "link.csv", "fresh.csv"}) {
      auto stream = files.openOutput(name);
      ASSERT_TRUE(stream) << name;
      *stream << std::string(100000, 'x');
    }
  }
  EXPECT_EQ(readFile(out() / "o.csv"), "earlier\n");
  EXPECT_EQ(readFile(dir_ / "elsewhere" / "t.csv"), "earlier\n");
  EXPECT_FALSE(fs::exists(out() / "fresh.csv"));
  EXPECT_TRUE(fs::is_symlink(out() / "link.csv"));
  EXPECT_TRUE(temporaries(out()).empty());
  EXPECT_TRUE(temporaries(dir_ / "elsewhere").empty());
  EXPECT_EQ(temporary_files::count(), held);
}

// The store closes and checks every output itself before a rename: bytes still held in a
// stream's buffer, or a stream already gone, reach the file first.
TEST_F(DiskOutputs, CommitWritesWhatTheStreamsStillHeldBeforeTheRename) {
  DiskFiles files(dir_, out());
  const std::string text(200000, 'y');
  {
    auto stream = files.openOutput("held.csv");
    ASSERT_TRUE(stream);
    *stream << text << "end";  // never flushed, and the stream is gone before the commit
  }
  EXPECT_EQ(commitMessages(files), "");
  EXPECT_EQ(readFile(out() / "held.csv"), text + "end");
}

TEST_F(DiskOutputs, TheNullDeviceIsWrittenWhereItStands) {
  const std::optional<fs::path> null = ownDevice(dir_ / "elsewhere", "/dev/null");
  if (!null) GTEST_SKIP() << "no null device to write to";
  fs::create_symlink(*null, out() / "null-link");
  struct stat before {};
  ASSERT_EQ(stat(null->c_str(), &before), 0);
  DiskFiles files(dir_, out());
  for (const std::string& name : {null->string(), std::string("null-link")}) {
    auto stream = files.openOutput(name);
    ASSERT_TRUE(stream) << openMessage(files, name);
    *stream << "discarded\n";
    EXPECT_TRUE(stream->flush());
  }
  EXPECT_EQ(commitMessages(files), "");
  struct stat after {};
  ASSERT_EQ(stat(null->c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  EXPECT_TRUE(fs::is_symlink(out() / "null-link"));
  EXPECT_TRUE(temporaries(null->parent_path()).empty());
  EXPECT_TRUE(temporaries(out()).empty());
}

// A FIFO is written as the run goes, to a reader that is there, and stays a FIFO.
TEST_F(DiskOutputs, AFifoIsWrittenDirectlyToItsReader) {
  const fs::path fifo = out() / "pipe.csv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is there before the writer (its open does not wait), and gives up after a
  // while, so that a store that never writes to the FIFO fails the test instead of hanging.
  const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readEnd, 0);
  std::string received;
  std::thread reader([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char chunk[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wait{readEnd, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      const ssize_t got = ::read(readEnd, chunk, sizeof chunk);
      if (got > 0) received.append(chunk, static_cast<std::size_t>(got));
      if (got == 0 && (wait.revents & POLLHUP) != 0) break;  // the writer has closed
    }
    ::close(readEnd);
  });
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + ",row\n";  // beyond a pipe's room
  {
    DiskFiles files(dir_, out());
    auto stream = files.openOutput("pipe.csv");
    EXPECT_TRUE(stream);
    if (stream) *stream << text;
    EXPECT_EQ(commitMessages(files), "");
  }
  reader.join();
  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_TRUE(temporaries(out()).empty());
}

// The file put in place of an earlier one keeps that file's permissions.
TEST_F(DiskOutputs, TheNewFileKeepsTheEarlierFilesPermissions) {
  writeFile(out() / "private.csv", "earlier\n");
  fs::permissions(out() / "private.csv", fs::perms::owner_read | fs::perms::owner_write);
  DiskFiles files(dir_, out());
  auto stream = files.openOutput("private.csv");
  ASSERT_TRUE(stream);
  *stream << "new\n";
  EXPECT_EQ(commitMessages(files), "");
  EXPECT_EQ(fs::status(out() / "private.csv").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

// An input that cannot be opened keeps the system's reason, for the message that names it;
// an input opened since has none.
TEST_F(DiskOutputs, AnInputThatCannotBeOpenedKeepsItsReason) {
  DiskFiles files(dir_, out());
  EXPECT_EQ(files.openInput("missing.txt"), nullptr);
  EXPECT_EQ(files.inputOpenError("missing.txt"), ENOENT);
  EXPECT_EQ(files.openInput("elsewhere"), nullptr);
  EXPECT_EQ(files.inputOpenError("elsewhere"), EISDIR);
  writeFile(dir_ / "missing.txt", "now here\n");
  EXPECT_NE(files.openInput("missing.txt"), nullptr);
  EXPECT_EQ(files.inputOpenError("missing.txt"), 0);
  EXPECT_EQ(TextWriter().inputOpenFault("rules.txt", ENOENT, true),
            "rules.txt: can not open this input file: No such file or directory");
  // The experiment's console text gives no reason.
  EXPECT_EQ(TextWriter().inputOpenFault("MyFilters.txt", ENOENT, false),
            "can not open the input File .....");
}

// What the store asks the system to make durable, in order: each file or folder by the path
// its descriptor names, and what the output's name held at that moment. One call, chosen by
// number, can be made to fail as a failing disk does.
class SyncWatch {
 public:
  struct Call {
    fs::path path;
    bool folder = false;
    std::string nameHeld;  // the output's name's bytes when the call came
  };
  explicit SyncWatch(fs::path name, int failing = -1) : name_(std::move(name)), failing_(failing) {}

  DiskFiles::SyncFile hook() {
    return [this](int fd) {
      Call call;
      std::error_code error;
      call.path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
      struct stat st {};
      call.folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
      call.nameHeld = fs::exists(name_) ? readFile(name_) : "(none)";
      calls.push_back(call);
      if (static_cast<int>(calls.size()) - 1 == failing_) {
        errno = EIO;
        return -1;
      }
      return 0;
    };
  }

  std::vector<Call> calls;

 private:
  fs::path name_;
  int failing_;
};

// A crash after the commit finds the whole output under its name, never an empty or partial
// file: the temporary's bytes are made durable before the rename, the folder's entry after.
TEST_F(DiskOutputs, ATemporaryIsMadeDurableBeforeItTakesTheName) {
  writeFile(out() / "o.csv", "earlier\n");
  SyncWatch watch(out() / "o.csv");
  DiskFiles files(dir_, out(), watch.hook());
  auto stream = files.openOutput("o.csv");
  ASSERT_TRUE(stream);
  *stream << "new text\n";
  EXPECT_EQ(commitMessages(files), "");
  EXPECT_EQ(readFile(out() / "o.csv"), "new text\n");
  ASSERT_EQ(watch.calls.size(), 2U);
  EXPECT_FALSE(watch.calls[0].folder);
  EXPECT_EQ(watch.calls[0].path.parent_path(), out());
  EXPECT_EQ(watch.calls[0].path.filename().string().rfind(".o.csv.tmp-", 0), 0U)
      << watch.calls[0].path;
  EXPECT_EQ(watch.calls[0].nameHeld, "earlier\n");  // before the rename
  EXPECT_TRUE(watch.calls[1].folder);
  EXPECT_EQ(watch.calls[1].path, out());
  EXPECT_EQ(watch.calls[1].nameHeld, "new text\n");  // after it
}

// A temporary whose bytes may not have reached the disk is not put in place.
TEST_F(DiskOutputs, ATemporaryThatCannotBeMadeDurableIsNotPutInPlace) {
  writeFile(out() / "o.csv", "earlier\n");
  const auto held = temporary_files::count();
  SyncWatch watch(out() / "o.csv", 0);
  {
    DiskFiles files(dir_, out(), watch.hook());
    auto stream = files.openOutput("o.csv");
    ASSERT_TRUE(stream);
    *stream << "new text\n";
    EXPECT_EQ(commitMessages(files),
              (out() / "o.csv").string() + ": write failed in the folder " + out().string() +
                  ": Input/output error; the earlier o.csv was left as it was\n");
  }
  EXPECT_EQ(readFile(out() / "o.csv"), "earlier\n");
  EXPECT_TRUE(temporaries(out()).empty());
  EXPECT_EQ(temporary_files::count(), held);
}

// A file with more names than one (hard links) is written in place once the whole output
// is in its temporary: every name then holds the new bytes, and the file stays one file.
TEST_F(DiskOutputs, AFileOfSeveralNamesIsWrittenInPlaceAndKeepsThem) {
  writeFile(out() / "o.csv", "earlier, and longer than what replaces it\n");
  fs::create_hard_link(out() / "o.csv", dir_ / "elsewhere" / "same.csv");
  struct stat before {};
  ASSERT_EQ(::stat((out() / "o.csv").c_str(), &before), 0);
  SyncWatch watch(out() / "o.csv");
  {
    DiskFiles files(dir_, out(), watch.hook());
    auto stream = files.openOutput("o.csv");
    ASSERT_TRUE(stream);
    *stream << "new text\n";
    stream->flush();
    EXPECT_EQ(readFile(dir_ / "elsewhere" / "same.csv"),
              "earlier, and longer than what replaces it\n");
    EXPECT_EQ(commitMessages(files), "");
  }
  struct stat after {};
  ASSERT_EQ(::stat((out() / "o.csv").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2U);
  EXPECT_EQ(readFile(out() / "o.csv"), "new text\n");
  EXPECT_EQ(readFile(dir_ / "elsewhere" / "same.csv"), "new text\n");
  EXPECT_TRUE(temporaries(out()).empty());
  // The temporary made durable first, then the file written in place.
  ASSERT_EQ(watch.calls.size(), 2U);
  EXPECT_EQ(watch.calls[0].path.filename().string().rfind(".o.csv.tmp-", 0), 0U);
  EXPECT_EQ(watch.calls[1].path, out() / "o.csv");
  EXPECT_EQ(watch.calls[1].nameHeld, "new text\n");
}

// A copy in place that fails says so, and keeps the temporary with the whole output, named
// in the message, where a signal or the store's end does not remove it.
TEST_F(DiskOutputs, ACopyInPlaceThatFailsKeepsTheTemporaryAndNamesIt) {
  writeFile(out() / "o.csv", "earlier\n");
  fs::create_hard_link(out() / "o.csv", dir_ / "elsewhere" / "same.csv");
  const auto held = temporary_files::count();
  SyncWatch watch(out() / "o.csv", 1);
  std::string message;
  {
    DiskFiles files(dir_, out(), watch.hook());
    auto stream = files.openOutput("o.csv");
    ASSERT_TRUE(stream);
    *stream << "new text\n";
    message = commitMessages(files);
  }
  const std::vector<std::string> kept = temporaries(out());
  ASSERT_EQ(kept.size(), 1U);
  const fs::path temporary = out() / kept[0];
  EXPECT_EQ(readFile(temporary), "new text\n");
  EXPECT_EQ(temporary_files::count(), held);
  const std::string name = (out() / "o.csv").string();
  EXPECT_EQ(message, name + ": can not write the output into " + name +
                         " in place (it has other hard links): Input/output error; it may be "
                         "incomplete, and the whole output is kept in " +
                         temporary.string() + "\n");
}

// A failed copy in place stops the commit: the outputs before it are in place, those after
// it are not, each saying so, with the earlier file left and no temporary of theirs left.
TEST_F(DiskOutputs, ACommitStopsAfterAFailedCopyInPlace) {
  for (const char* name : {"a.csv", "o.csv", "z.csv"}) writeFile(out() / name, "earlier\n");
  fs::create_hard_link(out() / "o.csv", dir_ / "elsewhere" / "same.csv");
  // The syncs: the three temporaries as they are closed, then the copy into o.csv.
  SyncWatch watch(out() / "o.csv", 3);
  std::string message;
  {
    DiskFiles files(dir_, out(), watch.hook());
    for (const char* name : {"a.csv", "o.csv", "z.csv"}) {
      auto stream = files.openOutput(name);
      ASSERT_TRUE(stream) << name;
      *stream << "new text\n";
    }
    message = commitMessages(files);
  }
  EXPECT_EQ(readFile(out() / "a.csv"), "new text\n");
  EXPECT_EQ(readFile(out() / "z.csv"), "earlier\n");
  const std::string z = (out() / "z.csv").string();
  EXPECT_NE(message.find(z + ": not put in place, since an output before it could not be; the "
                             "earlier z.csv was left as it was\n"),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find((out() / "a.csv").string() + ":"), std::string::npos) << message;
  const std::vector<std::string> kept = temporaries(out());
  ASSERT_EQ(kept.size(), 1U);  // the whole o.csv, named in the message
  EXPECT_EQ(kept[0].rfind(".o.csv.tmp-", 0), 0U);
  EXPECT_NE(message.find(kept[0]), std::string::npos) << message;
}

// A copy in place that fails before it touches the file (here its temporary was removed
// meanwhile) says the file was left as it was, and names no temporary as kept.
TEST_F(DiskOutputs, ACopyInPlaceThatFailsBeforeWritingSaysTheFileWasLeftAsItWas) {
  writeFile(out() / "o.csv", "earlier\n");
  fs::create_hard_link(out() / "o.csv", dir_ / "elsewhere" / "same.csv");
  const auto held = temporary_files::count();
  std::string message;
  {
    DiskFiles files(dir_, out());
    auto stream = files.openOutput("o.csv");
    ASSERT_TRUE(stream);
    *stream << "new text\n";
    for (const std::string& leaf : temporaries(out())) fs::remove(out() / leaf);
    message = commitMessages(files);
  }
  const std::string name = (out() / "o.csv").string();
  EXPECT_EQ(message, name + ": can not write the output into " + name +
                         " in place (it has other hard links): No such file or directory; it was "
                         "left as it was\n");
  EXPECT_EQ(readFile(out() / "o.csv"), "earlier\n");
  EXPECT_EQ(readFile(dir_ / "elsewhere" / "same.csv"), "earlier\n");
  EXPECT_TRUE(temporaries(out()).empty());
  EXPECT_EQ(temporary_files::count(), held);
}

// What happens to an output's name while the run writes it, and what the commit must say.
struct MeanwhileCase {
  const char* label;
  std::function<void(const fs::path& out)> change;  // given the output folder
  const char* message;
  char kind;  // what a.csv must be afterwards: d folder, l link, p FIFO
};

void PrintTo(const MeanwhileCase& c, std::ostream* os) { *os << c.label; }

class Meanwhile : public DiskOutputs, public testing::WithParamInterface<MeanwhileCase> {};

// A commit that cannot put an output in place returns its message, leaves no temporary,
// leaves whatever took the name as it is, and puts none of the outputs after it in place.
TEST_P(Meanwhile, AnOutputThatCannotBePutInPlaceIsReportedAndLeavesNoTemporary) {
  const MeanwhileCase& c = GetParam();
  writeFile(out() / "b.csv", "earlier b\n");
  writeFile(dir_ / "elsewhere" / "t.csv", "earlier t\n");
  const auto held = temporary_files::count();
  DiskFiles files(dir_, out());
  auto a = files.openOutput("a.csv");
  auto b = files.openOutput("b.csv");
  ASSERT_TRUE(a && b);
  *a << "new a\n";
  *b << "new b\n";
  c.change(out());
  const std::string failed = commitMessages(files);
  EXPECT_NE(failed.find("a.csv: " + std::string(c.message)), std::string::npos) << failed;
  EXPECT_NE(failed.find("b.csv: not put in place"), std::string::npos) << failed;
  EXPECT_EQ(readFile(out() / "b.csv"), "earlier b\n");
  EXPECT_EQ(readFile(dir_ / "elsewhere" / "t.csv"), "earlier t\n");
  const fs::file_status now = fs::symlink_status(out() / "a.csv");
  const char kind = fs::is_directory(now) ? 'd'
                    : fs::is_symlink(now)   ? 'l'
                    : fs::is_fifo(now)      ? 'p'
                    : fs::exists(now)       ? 'f'
                                            : '-';
  EXPECT_EQ(kind, c.kind);
  EXPECT_TRUE(temporaries(out()).empty());
  EXPECT_EQ(temporary_files::count(), held);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Meanwhile,
    testing::Values(
        MeanwhileCase{"TemporaryRemoved",
                      [](const fs::path& o) {
                        for (const auto& e : fs::directory_iterator(o)) {
                          if (e.path().filename().string().rfind(".a.csv.tmp-", 0) == 0)
                            fs::remove(e.path());
                        }
                      },
                      "can not put the output in place in the folder", '-'},
        MeanwhileCase{"NameMadeAFolder",
                      [](const fs::path& o) {
                        fs::create_directories(o / "a.csv");
                        writeFile(o / "a.csv" / "inside", "x");
                      },
                      "not put in place", 'd'},
        MeanwhileCase{"NameMadeALink",
                      [](const fs::path& o) {
                        fs::create_symlink(o.parent_path() / "elsewhere" / "t.csv", o / "a.csv");
                      },
                      "not put in place", 'l'},
        MeanwhileCase{"NameMadeAFifo",
                      [](const fs::path& o) { ASSERT_EQ(mkfifo((o / "a.csv").c_str(), 0600), 0); },
                      "not put in place", 'p'}),
    [](const testing::TestParamInfo<MeanwhileCase>& param) {
      return std::string(param.param.label);
    });

// An output left out of place because one before it could not be put there says what
// stands under its name: the earlier file, or nothing (no file was made).
TEST_F(DiskOutputs, AnOutputNotPutInPlaceSaysWhetherAnEarlierFileStands) {
  writeFile(out() / "b.csv", "earlier b\n");
  DiskFiles files(dir_, out());
  auto a = files.openOutput("a.csv");
  auto b = files.openOutput("b.csv");
  auto c = files.openOutput("c.csv");
  ASSERT_TRUE(a && b && c);
  *a << "new a\n";
  *b << "new b\n";
  *c << "new c\n";
  fs::create_directories(out() / "a.csv");
  const std::string failed = commitMessages(files);
  const std::string bName = (out() / "b.csv").string();
  const std::string cName = (out() / "c.csv").string();
  EXPECT_NE(failed.find(bName + ": not put in place, since an output before it could not be; the "
                            "earlier b.csv was left as it was\n"),
            std::string::npos)
      << failed;
  EXPECT_NE(failed.find(cName + ": not put in place, since an output before it could not be; no "
                            "c.csv was made\n"),
            std::string::npos)
      << failed;
  EXPECT_EQ(readFile(out() / "b.csv"), "earlier b\n");
  EXPECT_FALSE(fs::exists(out() / "c.csv"));
}

TEST_F(DiskOutputs, NamesThatCannotBeOutputsAreRefusedWithTheirReason) {
  fs::create_directories(out() / "folder.csv");
  fs::create_symlink("loop.csv", out() / "loop.csv");
  // A socket, which a rename would replace as it would a device.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (out() / "sock.csv").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A file nobody may write, and a link to one: the shell's ">" refuses them too.
  writeFile(out() / "locked.csv", "kept\n");
  fs::permissions(out() / "locked.csv", fs::perms::owner_read | fs::perms::group_read);
  fs::create_symlink("locked.csv", out() / "to-locked.csv");
  DiskFiles files(dir_, out());
  struct Refused {
    const char* name;
    const char* message;
  };
  for (const Refused& r : {Refused{"folder.csv", "folder.csv: can not open this output file for "
                                                 "writing: Is a directory"},
                           Refused{"loop.csv", "loop.csv: can not open this output file for "
                                               "writing: Too many levels of symbolic links"},
                           Refused{"none/x.csv", "none/x.csv: can not open this output file for "
                                                 "writing: No such file or directory"},
                           Refused{"sock.csv", "sock.csv: can not open this output file for "
                                               "writing: it is neither a file, a character "
                                               "device nor a FIFO"},
                           Refused{"locked.csv", "locked.csv: can not open this output file for "
                                                 "writing: Permission denied"},
                           Refused{"to-locked.csv", "to-locked.csv: can not open this output "
                                                    "file for writing: Permission denied"}}) {
    EXPECT_EQ(files.openOutput(r.name), nullptr) << r.name;
    const std::string message = openMessage(files, r.name);
    EXPECT_EQ(message, (out() / r.message).string() + "\n");
  }
  EXPECT_TRUE(fs::is_socket(out() / "sock.csv"));
  EXPECT_TRUE(temporaries(out()).empty());
  ::close(sock);
  EXPECT_EQ(readFile(out() / "locked.csv"), "kept\n");
  // The experiment, which empties its outputs where they stand, refuses it as well.
  DiskFiles emptied(out());
  EXPECT_EQ(emptied.openOutput("locked.csv"), nullptr);
  EXPECT_EQ(readFile(out() / "locked.csv"), "kept\n");
}

// Temporaries of an output's name left by earlier processes are told when the output is
// opened: one whose process is gone (killed before it could clean up), or that bears this
// process's own id (an earlier process that had it), is removed; one of a process still
// running (another run writing the same output now) is kept.
TEST_F(DiskOutputs, TemporariesOfEarlierProcessesAreToldAndRemovedWhenTheirProcessIsGone) {
  pid_t gone = 4194300;  // above most systems' process ids; stepped down to a free one
  while (gone > 2 && (::kill(gone, 0) == 0 || errno != ESRCH)) --gone;
  const pid_t running = ::getppid();
  for (const pid_t p : {gone, running, ::getpid()}) {
    writeFile(out() / (".r.csv.tmp-" + std::to_string(p)), "stale\n");
  }
  writeFile(out() / (".other.csv.tmp-" + std::to_string(gone)), "another output's\n");
  DiskFiles files(dir_, out());
  auto stream = files.openOutput("r.csv");
  ASSERT_NE(stream, nullptr);
  *stream << "new\n";
  std::vector<StaleTemporary> found = files.takeStaleTemporaries();
  std::sort(found.begin(), found.end(),
            [](const StaleTemporary& a, const StaleTemporary& b) { return a.process < b.process; });
  std::vector<std::tuple<std::string, long, bool>> seen;
  for (const StaleTemporary& f : found) seen.emplace_back(f.path, f.process, f.removed);
  std::vector<std::tuple<std::string, long, bool>> expected;
  for (const pid_t p : {gone, running, ::getpid()}) {
    expected.emplace_back((out() / (".r.csv.tmp-" + std::to_string(p))).string(), p, p != running);
  }
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return std::get<1>(a) < std::get<1>(b); });
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(files.takeStaleTemporaries().empty());  // told once
  EXPECT_TRUE(files.commitOutputs().empty());
  EXPECT_EQ(readFile(out() / "r.csv"), "new\n");
  std::vector<std::string> left = temporaries(out());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".other.csv.tmp-" + std::to_string(gone),
                                            ".r.csv.tmp-" + std::to_string(running)}));
}

// Names at the limits of a folder entry (255 bytes) and of a path (4095 bytes and its end):
// any name a file may have can be an output, two long names sharing their start get their
// own temporaries, and the first path whose temporary would pass the limit is refused with
// the system's words for it.
TEST_F(DiskOutputs, NamesAtTheLengthLimitsAreWrittenOrRefusedByTheLimit) {
  const std::string longest(251, 'x');
  {
    DiskFiles files(dir_, out());
    for (const std::string& leaf : {longest + ".csv", longest + ".txt", std::string(236, 'y')}) {
      auto stream = files.openOutput(leaf);
      ASSERT_TRUE(stream) << openMessage(files, leaf);
      *stream << leaf.substr(leaf.size() - 4) << "\n";
    }
    EXPECT_EQ(temporaries(out()).size(), 3U);
    EXPECT_EQ(commitMessages(files), "");
  }
  EXPECT_EQ(readFile(out() / (longest + ".csv")), ".csv\n");
  EXPECT_EQ(readFile(out() / (longest + ".txt")), ".txt\n");
  EXPECT_TRUE(temporaries(out()).empty());

  // A folder deep enough that a leaf of a hundred bytes or so puts its temporary's path at
  // 4095 bytes, the most a path may have, and the next leaf one byte past it.
  const std::string pid = std::to_string(::getpid());
  fs::path deep = out();
  // (The last folder keeps at least one byte, whatever the length of the test's own folder,
  // which holds the process id: an empty one would add only a separator.)
  while (3900 - deep.string().size() > 202) deep /= std::string(200, 'd');
  deep /= std::string(3900 - deep.string().size() - 1, 'e');
  ASSERT_EQ(deep.string().size(), 3900U);
  fs::create_directories(deep);
  const std::size_t leafAtLimit = 4095 - deep.string().size() - 2 - 5 - pid.size();
  for (const std::size_t leafSize : {leafAtLimit, leafAtLimit + 1}) {
    const std::string name = (deep / std::string(leafSize, 'z')).string();
    DiskFiles files(dir_, out());
    auto stream = files.openOutput(name);
    if (leafSize == leafAtLimit) {
      ASSERT_TRUE(stream) << openMessage(files, name);
      *stream << "at the limit\n";
      EXPECT_EQ(commitMessages(files), "");
      EXPECT_EQ(readFile(name), "at the limit\n");
    } else {
      EXPECT_EQ(stream, nullptr);
      EXPECT_EQ(openMessage(files, name),
                name + ": can not open this output file for writing: File name too long\n");
    }
  }
  EXPECT_TRUE(temporaries(deep).empty());
}

// A relative name is taken inside the output folder: when it repeats that folder, the
// message shows the path it was taken as, and why.
TEST_F(DiskOutputs, ARelativeNameThatRepeatsTheFolderIsShownAsResolved) {
  DiskFiles files(dir_, out());
  EXPECT_EQ(files.openOutput("out/a.csv"), nullptr);
  EXPECT_EQ(openMessage(files, "out/a.csv"),
            (out() / "out/a.csv").string() +
                ": can not open this output file for writing: No such file or directory (a "
                "relative output name is taken inside the output folder " +
                out().string() + ")\n");
  EXPECT_EQ(files.openOutput("other/a.csv"), nullptr);
  EXPECT_EQ(openMessage(files, "other/a.csv").find("relative output name"),
            std::string::npos);
}

// A device that fails every write fails the commit too, and keeps the files out of place.
TEST_F(DiskOutputs, ADeviceWriteFailureSaysWhyAndKeepsTheOtherOutputsOutOfPlace) {
  const std::optional<fs::path> full = ownDevice(dir_ / "elsewhere", "/dev/full");
  if (!full) GTEST_SKIP() << "no full device to write to";
  writeFile(out() / "o.csv", "earlier\n");
  DiskFiles files(dir_, out());
  auto file = files.openOutput("o.csv");
  auto device = files.openOutput(full->string());
  ASSERT_TRUE(file && device);
  *file << "new\n";
  *device << "x" << std::flush;
  EXPECT_FALSE(*device);
  const std::string expected =
      full->string() + ": write failed: No space left on device; this output is incomplete\n";
  EXPECT_EQ(writeMessage(files, full->string()), expected);
  EXPECT_EQ(commitMessages(files), expected);
  EXPECT_EQ(readFile(out() / "o.csv"), "earlier\n");
  EXPECT_TRUE(temporaries(out()).empty());
  EXPECT_TRUE(fs::is_character_file(*full));
}

// The metrics CSV is appended to where it stands: a link's target grows, and a device or
// a pipe holds no earlier rows to check a header against.
TEST_F(DiskOutputs, AppendsFollowLinksAndReadNothingFromDevices) {
  writeFile(dir_ / "elsewhere" / "all.csv", "h\n1\n");
  fs::create_symlink(dir_ / "elsewhere" / "all.csv", out() / "all.csv");
  DiskFiles files(dir_, out());
  EXPECT_EQ(files.readOutput("all.csv"), "h\n1\n");
  EXPECT_TRUE(files.appendOutput("all.csv", "2\n"));
  EXPECT_EQ(readFile(dir_ / "elsewhere" / "all.csv"), "h\n1\n2\n");
  EXPECT_TRUE(fs::is_symlink(out() / "all.csv"));
  EXPECT_EQ(files.readOutput("/dev/zero"), "");  // endless when read
  EXPECT_EQ(files.readOutput("-"), "");
  EXPECT_EQ(files.readOutput("none.csv"), "");
  if (const std::optional<fs::path> full = ownDevice(dir_ / "elsewhere", "/dev/full")) {
    EXPECT_FALSE(files.appendOutput(full->string(), "row\n"));
    EXPECT_TRUE(fs::is_character_file(*full));
  }
  fs::create_directories(out() / "dir.csv");
  EXPECT_EQ(files.readOutput("dir.csv"), std::nullopt);
}

// A row appended under a header, by what the file held before.
struct RowCase {
  const char* label;
  std::optional<std::string> before;  // nullopt: no file
  FileStore::RowAppend outcome;
  const char* after;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.label; }

class RowAppend : public DiskOutputs, public testing::WithParamInterface<RowCase> {};

TEST_P(RowAppend, AddsTheHeaderOnlyToANewFileAndNothingUnderAnother) {
  const RowCase& c = GetParam();
  // Through a link, as a user may keep one table for every run.
  fs::create_symlink(dir_ / "elsewhere" / "all.csv", out() / "all.csv");
  if (c.before) writeFile(dir_ / "elsewhere" / "all.csv", *c.before);
  DiskFiles files(dir_, out());
  EXPECT_EQ(files.appendRow("all.csv", "h1,h2\n", "1,2\n"), c.outcome);
  EXPECT_EQ(readFile(dir_ / "elsewhere" / "all.csv"), c.after);
  EXPECT_TRUE(fs::is_symlink(out() / "all.csv"));
  // The store of strings the tests and fuzzers run on decides alike.
  MemoryFiles memory;
  if (c.before) memory.setAppended("all.csv", *c.before);
  EXPECT_EQ(memory.appendRow("all.csv", "h1,h2\n", "1,2\n"), c.outcome);
  EXPECT_EQ(memory.appended("all.csv").value_or(""), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RowAppend,
    testing::Values(RowCase{"NoFile", std::nullopt, FileStore::RowAppend::kAdded, "h1,h2\n1,2\n"},
                    RowCase{"Empty", "", FileStore::RowAppend::kAdded, "h1,h2\n1,2\n"},
                    RowCase{"SameHeader", "h1,h2\n0,0\n", FileStore::RowAppend::kAdded,
                            "h1,h2\n0,0\n1,2\n"},
                    RowCase{"HeaderAlone", "h1,h2\n", FileStore::RowAppend::kAdded,
                            "h1,h2\n1,2\n"},
                    RowCase{"OtherHeader", "a,b\n0,0\n", FileStore::RowAppend::kOtherHeader,
                            "a,b\n0,0\n"},
                    RowCase{"LongerFirstLine", "h1,h2,h3\n", FileStore::RowAppend::kOtherHeader,
                            "h1,h2,h3\n"},
                    RowCase{"ShorterThanTheHeader", "h1", FileStore::RowAppend::kOtherHeader,
                            "h1"},
                    // Windows line ends and a byte order mark, as some editors save: the row
                    // takes the file's line end.
                    RowCase{"CrlfHeader", "h1,h2\r\n0,0\r\n", FileStore::RowAppend::kAdded,
                            "h1,h2\r\n0,0\r\n1,2\r\n"},
                    RowCase{"ByteOrderMark", "\xEF\xBB\xBFh1,h2\n", FileStore::RowAppend::kAdded,
                            "\xEF\xBB\xBFh1,h2\n1,2\n"},
                    RowCase{"MarkAndCrlf", "\xEF\xBB\xBFh1,h2\r\n", FileStore::RowAppend::kAdded,
                            "\xEF\xBB\xBFh1,h2\r\n1,2\r\n"},
                    RowCase{"MarkOfAnotherHeader", "\xEF\xBB\xBF" "a,b\n",
                            FileStore::RowAppend::kOtherHeader, "\xEF\xBB\xBF" "a,b\n"},
                    RowCase{"HeaderCutAfterItsCr", "h1,h2\r", FileStore::RowAppend::kOtherHeader,
                            "h1,h2\r"},
                    // A last row cut short would have the new row glued onto it.
                    RowCase{"LastRowCutShort", "h1,h2\n0,0\n3,", FileStore::RowAppend::kNoLineEnd,
                            "h1,h2\n0,0\n3,"},
                    RowCase{"HeaderWithoutLineEnd", "h1,h2", FileStore::RowAppend::kNoLineEnd,
                            "h1,h2"}),
    [](const testing::TestParamInfo<RowCase>& param) { return std::string(param.param.label); });

// A row that reaches the file only in part (a full disk, a file size limit) is cut off
// again, so the file holds what it held and the next run's row starts on a line of its own.
TEST_F(DiskOutputs, ARowWrittenInPartIsCutOffAgain) {
  const std::string before = "h1,h2\n0,0\n";
  writeFile(out() / "all.csv", before);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // as the program does: a write past the limit fails
    const rlimit limit{before.size() + 10, before.size() + 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    DiskFiles files(dir_, out());
    _exit(files.appendRow("all.csv", "h1,h2\n", std::string(100, '7') + "\n") ==
                  FileStore::RowAppend::kFailed
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(out() / "all.csv"), before);
  DiskFiles files(dir_, out());
  EXPECT_EQ(files.appendRow("all.csv", "h1,h2\n", "1,2\n"), FileStore::RowAppend::kAdded);
  EXPECT_EQ(readFile(out() / "all.csv"), before + "1,2\n");
}

// Runs that append at once: the one that waits for the lock sees the header the other
// wrote meanwhile, and adds its row alone.
TEST_F(DiskOutputs, ARowAppendedWhileAnotherRunHoldsTheFileSeesItsHeader) {
  const fs::path table = out() / "all.csv";
  const int held = ::open(table.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DiskFiles files(dir_, out());
    _exit(files.appendRow("all.csv", "h1,h2\n", "child\n") == FileStore::RowAppend::kAdded ? 0
                                                                                              : 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the child waits for the lock
  ASSERT_EQ(::write(held, "h1,h2\nfirst\n", 12), 12);
  ::flock(held, LOCK_UN);
  ::close(held);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFile(table), "h1,h2\nfirst\nchild\n");
}

}  // namespace
