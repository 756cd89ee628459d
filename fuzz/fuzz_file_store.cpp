// Fuzz target: DiskFiles on a real folder, driven by a script of operations that the input
// spells, two bytes each: make a file, a link (to a target, to another name, relative or
// absolute), a hard link of a target, a folder or a null device under an output's name; open
// an output, write to it, flush or drop its stream; commit; drop the store without
// committing; append a row under a header, to a file of this header or of another; read a
// name as an input; a run in a child process that opens every output and is ended by
// SIGTERM.
//
// After every commit and every dropped store the folder must hold no temporary and the store
// no recorded name; a link must still be a link; the only files changed must be the last
// targets of the outputs opened; after a commit that reported nothing each of them must hold
// exactly what was written; after a dropped store nothing but its temporaries may change. An
// append must add exactly the row (and the header to a new file), and nothing to a file of
// another header. An input opens exactly when its name is a file or a device, and reads its
// bytes; one that does not open says why (a folder: EISDIR). A refused output's message
// names its path and says it could not be opened. A run ended by SIGTERM leaves the folder
// as it was: every temporary removed, no output changed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/file_store.h"
#include "platform/temporary_files.h"
#include "report/output.h"

namespace fs = std::filesystem;

namespace {

const char* const kNames[] = {"a.csv", "b.json", "sub/c.txt", "d"};
const char* const kTargets[] = {"x", "y", "z", "sub/w"};
const std::string kHeader = "rules,packets\n";
constexpr std::size_t kMostOperations = 64;

const fs::path& root() {
  static const fs::path folder =
      fs::temp_directory_path() / ("skipclass-fuzz-store-" + std::to_string(getpid()));
  return folder;
}
fs::path outFolder() { return root() / "out"; }
fs::path targetFolder() { return root() / "t"; }

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What one entry of the folder is: its kind and its bytes (a link's target for a link).
struct Entry {
  char kind;  // f file, l link, d folder, c device, o other
  std::string bytes;
  bool operator==(const Entry& other) const = default;
};
using Snapshot = std::map<std::string, Entry>;

Snapshot snapshot() {
  Snapshot shot;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root(), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    Entry e{'o', ""};
    if (S_ISLNK(st.st_mode)) {
      e = {'l', fs::read_symlink(path, error).string()};
    } else if (S_ISREG(st.st_mode)) {
      e = {'f', readAll(path)};
    } else if (S_ISDIR(st.st_mode)) {
      e = {'d', ""};
    } else if (S_ISCHR(st.st_mode)) {
      e = {'c', ""};
    }
    shot[path.lexically_normal().string()] = e;
  }
  return shot;
}

bool isTemporary(const std::string& path) {
  return fs::path(path).filename().string().find(".tmp-") != std::string::npos;
}

// The last target of a chain of links, read independently of the store; nullopt for a loop.
std::optional<fs::path> lastTarget(fs::path path) {
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path.lexically_normal();
    const fs::path next = fs::read_symlink(path, error);
    if (error) return std::nullopt;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::nullopt;
}

void clear(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
}

struct Opened {
  std::string name;
  std::unique_ptr<std::ostream> stream;
  std::string written;
  std::optional<fs::path> target;  // the last target when opened: where the bytes must land
  bool regular = false;            // a file or no file when opened, so a temporary was made
};

class Script {
 public:
  Script() : store_(std::make_unique<skipclass::DiskFiles>(root(), outFolder())) {}

  void run(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + 1 < size && i / 2 < kMostOperations; i += 2) step(data[i], data[i + 1]);
    dropStore();
  }

 private:
  void step(std::uint8_t op, std::uint8_t arg) {
    const std::string name = kNames[arg & 3];
    const fs::path at = outFolder() / name;
    const std::string target = kTargets[(arg >> 2) & 3];
    switch (op % 15) {
      case 0:
        replaceWith(at);
        writeFile(at, "earlier " + std::to_string(arg) + "\n");
        break;
      case 1:
        replaceWith(at);
        linkTo(at, (arg & 0x10) != 0 ? targetFolder() / target
                                     : (targetFolder() / target).lexically_relative(at.parent_path()));
        break;
      case 2:
        replaceWith(at);
        linkTo(at, (outFolder() / kNames[(arg >> 2) & 3]).lexically_relative(at.parent_path()));
        break;
      case 3:
        replaceWith(targetFolder() / target);
        writeFile(targetFolder() / target, "target " + std::to_string(arg) + "\n");
        break;
      case 4:
        replaceWith(at);
        {
          std::error_code error;
          fs::create_directories(at, error);
        }
        if ((arg & 0x10) != 0) writeFile(at / "inside", "x");
        break;
      case 5:
        // A device of the fuzzer's own: a program at fault could replace only this one.
        if (::geteuid() == 0) {
          replaceWith(at);
          ::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3));
        }
        break;
      case 6:
        open(name);
        break;
      case 7:
        if (!opened_.empty()) {
          Opened& o = opened_[arg % opened_.size()];
          const std::string text(static_cast<std::size_t>(arg) * 97 % 70000, static_cast<char>('a' + arg % 26));
          if (o.stream) {
            *o.stream << text;
            o.written += text;
          }
        }
        break;
      case 8:
        if (!opened_.empty()) {
          Opened& o = opened_[arg % opened_.size()];
          if ((arg & 0x80) != 0) {
            o.stream.reset();
          } else if (o.stream) {
            o.stream->flush();
          }
        }
        break;
      case 9:
        commit();
        break;
      case 10:
        dropStore();
        store_ = std::make_unique<skipclass::DiskFiles>(root(), outFolder());
        break;
      case 11:
        append(name, arg);
        break;
      case 12:
        // Another name of a target file: written in place, so that both names hold the bytes.
        if (fs::is_regular_file(fs::symlink_status(targetFolder() / target))) {
          replaceWith(at);
          std::error_code error;
          fs::create_hard_link(targetFolder() / target, at, error);
        }
        break;
      case 13:
        readInput(name);
        break;
      default:
        signalledRun();
        break;
    }
  }

  // The name as an input, read through the store, against what the file system holds there.
  void readInput(const std::string& name) {
    const fs::path at = outFolder() / name;
    const std::string input = (fs::path("out") / name).string();
    std::error_code error;
    const fs::file_status status = fs::status(at, error);
    std::unique_ptr<std::istream> in = store_->openInput(input);
    const bool readable = fs::is_regular_file(status) || fs::is_character_file(status);
    FUZZ_CHECK((in != nullptr) == readable, "an input opened that is no file, or a file did not");
    if (in) {
      std::ostringstream text;
      text << in->rdbuf();
      FUZZ_CHECK(!fs::is_regular_file(status) || text.str() == readAll(at),
                 "an input read other bytes than its file holds");
      const std::optional<std::uintmax_t> size = store_->inputSize(input);
      FUZZ_CHECK(!fs::is_regular_file(status) || size == fs::file_size(at, error),
                 "an input's size is not its file's");
      return;
    }
    const int why = store_->inputOpenError(input);
    FUZZ_CHECK(!fs::is_directory(status) || why == EISDIR, "a folder as input without EISDIR");
    FUZZ_CHECK(fs::exists(status) || why != 0, "a missing input without its reason");
  }

  // A run in a child process opens every output, writes to each, and is ended by SIGTERM
  // before its commit: the handler removes every temporary and nothing else changes. Only
  // while this store holds no temporary, which the child's handler would remove as well.
  void signalledRun() {
    if (!opened_.empty()) return;
    const Snapshot before = snapshot();
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
      skipclass::temporary_files::removeOnSignals();
      skipclass::DiskFiles files(root(), outFolder());
      std::vector<std::unique_ptr<std::ostream>> streams;
      for (const char* n : kNames) {
        if (auto out = files.openOutput(n)) {
          *out << "from the child\n";
          out->flush();
          streams.push_back(std::move(out));
        }
      }
      ::raise(SIGTERM);
      ::_exit(0);  // SIGTERM was ignored: the child ends without its handler
    }
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(raw)) return;
    FUZZ_CHECK(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM, "the run did not end by SIGTERM");
    FUZZ_CHECK(snapshot() == before, "a run ended by SIGTERM left a change in the folder");
  }

  static void replaceWith(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    clear(path);
  }
  static void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static void linkTo(const fs::path& at, const fs::path& to) {
    std::error_code error;
    fs::create_symlink(to, at, error);
  }

  void open(const std::string& name) {
    const fs::path at = outFolder() / name;
    Opened o;
    o.name = name;
    o.target = lastTarget(at);
    std::error_code error;
    const fs::file_status status = fs::status(at, error);
    o.regular = fs::is_regular_file(status) || !fs::exists(status);
    // The name opened again starts over, whether or not it opens this time.
    for (auto it = opened_.begin(); it != opened_.end(); ++it) {
      if (it->name == name) {
        opened_.erase(it);
        break;
      }
    }
    o.stream = store_->openOutput(name);
    if (!o.stream) {
      const std::string message = skipclass::TextWriter().outputFault(
          store_->openFault(name, skipclass::OutputRole::Output));
      FUZZ_CHECK(fuzzcheck::startsWith(message, at.string() +
                                                    ": can not open this output file for writing"),
                 "a refused output's message does not name it and its fault");
      FUZZ_CHECK(!fs::is_directory(status) || message.find("Is a directory") != std::string::npos,
                 "a folder refused as an output without its reason");
      return;
    }
    FUZZ_CHECK(o.target.has_value(), "an output through a loop of links was opened");
    FUZZ_CHECK(!fs::is_directory(status), "a folder was opened as an output");
    opened_.push_back(std::move(o));
  }

  // Checks what every end of a store must leave.
  void checkEnd(const Snapshot& before, const Snapshot& after, bool committed,
                const std::string& failures) {
    std::set<std::string> targets;
    for (const Opened& o : opened_) {
      if (o.regular && o.target) targets.insert(o.target->string());
    }
    for (const auto& [path, entry] : after) {
      FUZZ_CHECK(!isTemporary(path), ("a temporary is left: " + path).c_str());
      const auto was = before.find(path);
      if (was != before.end() && was->second == entry) continue;
      FUZZ_CHECK(committed, ("a dropped store changed " + path).c_str());
      FUZZ_CHECK(targets.count(path) != 0 || anotherNameOf(path, targets),
                 ("a file no output names changed: " + path).c_str());
      FUZZ_CHECK(entry.kind == 'f', ("an output became no file: " + path).c_str());
    }
    for (const auto& [path, entry] : before) {
      if (isTemporary(path)) continue;
      const auto now = after.find(path);
      FUZZ_CHECK(now != after.end(), ("an earlier entry vanished: " + path).c_str());
      if (entry.kind == 'l' || entry.kind == 'c' || entry.kind == 'd') {
        FUZZ_CHECK(now->second.kind == entry.kind, ("a link, device or folder was replaced: " + path).c_str());
      }
    }
    if (committed && failures.empty()) {
      for (const Opened& o : opened_) {
        if (!o.regular || !o.target) continue;
        const auto now = after.find(o.target->string());
        FUZZ_CHECK(now != after.end() && now->second.bytes == o.written,
                   ("a committed output does not hold what was written: " + o.name).c_str());
        // Every other name of the file (a hard link) holds the same bytes.
        for (const auto& [path, entry] : after) {
          if (entry.kind == 'f' && anotherNameOf(path, {o.target->string()})) {
            FUZZ_CHECK(entry.bytes == o.written,
                       ("another name of an output holds other bytes: " + path).c_str());
          }
        }
      }
    }
    FUZZ_CHECK(skipclass::temporary_files::count() == 0, "a temporary's name is still recorded");
  }

  // Whether `path` is another hard link of one of `targets`.
  static bool anotherNameOf(const std::string& path, const std::set<std::string>& targets) {
    struct stat a {};
    if (::lstat(path.c_str(), &a) != 0 || !S_ISREG(a.st_mode)) return false;
    for (const std::string& t : targets) {
      struct stat b {};
      if (::lstat(t.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
    }
    return false;
  }

  void commit() {
    const Snapshot before = snapshot();
    const std::string failures = skipclass::TextWriter().outputFaults(store_->commitOutputs());
    checkEnd(before, snapshot(), true, failures);
    opened_.clear();
  }

  void dropStore() {
    for (Opened& o : opened_) o.stream.reset();
    const Snapshot before = snapshot();
    store_.reset();
    checkEnd(before, snapshot(), false, "");
    opened_.clear();
  }

  void append(const std::string& name, std::uint8_t arg) {
    using Outcome = skipclass::FileStore::RowAppend;
    const fs::path at = outFolder() / name;
    const Snapshot before = snapshot();
    std::error_code error;
    const std::optional<fs::path> target = lastTarget(at);
    const bool regular = target && fs::is_regular_file(fs::status(*target, error));
    const std::string present = regular ? readAll(*target) : std::string();
    const std::string row = std::to_string(arg) + ",1\n";
    const Outcome outcome = store_->appendRow(name, kHeader, row);
    if (outcome == Outcome::kOtherHeader) {
      FUZZ_CHECK(regular && !present.empty() && !fuzzcheck::startsWith(present, kHeader),
                 "a file of this header, or an empty one, was refused");
    }
    if (regular) {
      const bool header = fuzzcheck::startsWith(present, kHeader);
      const bool fits = present.empty() || (header && present.back() == '\n');
      const Outcome called = fits ? Outcome::kAdded
                                  : (header ? Outcome::kNoLineEnd : Outcome::kOtherHeader);
      FUZZ_CHECK(outcome == called, "a file's row was not appended as its header calls for");
      const std::string expected = !fits ? present : present + (present.empty() ? kHeader : "") + row;
      FUZZ_CHECK(readAll(*target) == expected, "the row was not appended exactly");
    }
    const Snapshot after = snapshot();
    for (const auto& [path, entry] : after) {
      const auto was = before.find(path);
      if (was != before.end() && was->second == entry) continue;
      FUZZ_CHECK(target && path == target->string() && entry.kind == 'f',
                 ("an append changed another file: " + path).c_str());
    }
  }

  std::unique_ptr<skipclass::DiskFiles> store_;
  std::vector<Opened> opened_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  clear(root());
  fs::create_directories(outFolder() / "sub");
  fs::create_directories(targetFolder() / "sub");
  Script().run(data, size);
  clear(root());
  return 0;
}
