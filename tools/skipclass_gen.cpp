// skipclass-gen: writes a ClassBench-style rule file and a matching packet trace.
//
// The rule file holds N access-control rules (source and destination prefixes, port ranges,
// protocol value/mask, a flags token), one per line. The trace holds M packets; every field of
// a packet is the low or the high end point of a randomly chosen rule, as ClassBench's trace
// generator makes them, so that an exact-key classifier finds matches. A few packets get an
// interior or random value in one field so that some match no rule.
//
// The rules and packets come from workload.h; output depends only on the arguments, and the
// files are written byte for byte with "\n" line ends, so they are the same on every platform.
//
// Each file is written under a temporary name in its target's folder and renamed onto the
// target only when both files are complete, so a failed or interrupted run leaves every
// target as it was. Two names of one file (a.txt and ./a.txt, links) are refused.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "workload.h"

namespace {

using namespace workload;
namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitIo = 1;
constexpr int kExitUsage = 2;
constexpr std::uint64_t kMaxRules = 1'000'000;
constexpr std::uint64_t kMaxPackets = 1'000'000'000;

// Joins the pieces of a message. Built by appending: GCC 12 reports a false overlap for
// "text" + std::string at -O2.
std::string join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

std::string inQuotes(const fs::path& path) { return join({"'", path.native(), "'"}); }

std::string errnoText(int err) { return std::strerror(err); }

// Where one output goes and what is there now. Two names of one file have the same identity:
// an existing file's device and inode, or, for a name not there yet, its folder's device and
// inode and the last name component, symbolic links resolved.
struct Target {
  enum class Kind {
    kNew,          // nothing there yet: written beside it and renamed into place
    kFile,         // a regular file: replaced the same way, keeping its permission bits
    kInPlace,      // a device, a pipe or a socket: written directly
    kDirectory,    // cannot be written
    kUnreachable,  // cannot be written; `problem` says why
  };

  std::string name;  // as given on the command line
  Kind kind = Kind::kUnreachable;
  fs::path path;  // where the bytes end up
  std::string problem;
  bool identified = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string leaf;
  mode_t mode = 0666;
};

Target unreachable(Target t, std::string problem) {
  t.kind = Target::Kind::kUnreachable;
  t.problem = std::move(problem);
  return t;
}

Target locate(const std::string& name) {
  Target t;
  t.name = name;
  std::error_code ec;
  t.path = fs::absolute(name, ec).lexically_normal();

  struct stat st {};
  const int statResult = ::stat(name.c_str(), &st);
  const int statErr = errno;
  if (statResult == 0) {
    t.identified = true;
    t.dev = st.st_dev;
    t.ino = st.st_ino;
    if (S_ISDIR(st.st_mode)) {
      t.kind = Target::Kind::kDirectory;
      return t;
    }
    if (!S_ISREG(st.st_mode)) {
      t.kind = Target::Kind::kInPlace;
      t.path = name;
      return t;
    }
    t.kind = Target::Kind::kFile;
    t.mode = st.st_mode & 07777;
    t.path = fs::canonical(name, ec);
    if (ec) return unreachable(t, ec.message());
    if (::access(name.c_str(), W_OK) != 0) {
      const int err = errno;
      return unreachable(t, errnoText(err));
    }
    return t;
  }
  if (statErr != ENOENT) return unreachable(t, errnoText(statErr));

  // Not there yet. A dangling symbolic link names the file that writing through it creates.
  fs::path p = name;
  for (int hops = 0;; ++hops) {
    struct stat lst {};
    if (::lstat(p.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) break;
    if (hops == 40) return unreachable(t, errnoText(ELOOP));
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) return unreachable(t, ec.message());
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  const fs::path full = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (ec) return unreachable(t, ec.message());
  t.path = full;
  t.leaf = full.filename().string();
  if (t.leaf.empty() || t.leaf == "." || t.leaf == "..") {
    return unreachable(t, "the name ends in a folder, not a file name");
  }
  const fs::path folder = full.parent_path();
  struct stat fst {};
  if (::stat(folder.c_str(), &fst) != 0) {
    const int err = errno;
    return unreachable(t, join({"folder ", inQuotes(folder), ": ", errnoText(err)}));
  }
  if (!S_ISDIR(fst.st_mode)) {
    return unreachable(t, join({"folder ", inQuotes(folder), ": ", errnoText(ENOTDIR)}));
  }
  t.kind = Target::Kind::kNew;
  t.identified = true;
  t.dev = fst.st_dev;
  t.ino = fst.st_ino;
  return t;
}

bool sameFile(const Target& a, const Target& b) {
  if (a.identified && b.identified) return a.dev == b.dev && a.ino == b.ino && a.leaf == b.leaf;
  return a.path == b.path;
}

// Temporaries that a terminating signal must not leave behind, one slot per output. The
// handler reads only these fixed arrays and flags.
constexpr std::size_t kSlots = 2;
char gTempPath[kSlots][PATH_MAX];
volatile std::sig_atomic_t gTempLive[kSlots];

void removeTemporariesAndDie(int sig) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (gTempLive[i] != 0) ::unlink(gTempPath[i]);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Thrown by a write that failed, to stop generating into an output that is lost anyway.
struct WriteFailed {};

// One output. A regular file is written under a temporary name in its target's folder and
// renamed onto the target by commit(), so the target holds either its old bytes or all of the
// new ones; the temporary goes away unless committed. Devices and pipes are written in place.
class Output {
 public:
  Output(const Target& target, std::size_t slot) : target_(target), slot_(slot) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { discard(); }

  bool open() {
    if (target_.kind == Target::Kind::kInPlace) {
      fd_ = ::open(target_.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      const int err = errno;
      if (fd_ < 0)
        return fail(join({"cannot write ", inQuotes(target_.name), ": ", errnoText(err)}));
      return true;
    }
    // The last component is cut so that the temporary's name stays within the name limit.
    const std::string stem = join({".", target_.path.filename().native().substr(0, 200), ".tmp-",
                                   std::to_string(::getpid())});
    int err = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
      const fs::path temp = target_.path.parent_path() /
                            (attempt == 0 ? stem : join({stem, "-", std::to_string(attempt)}));
      fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      err = errno;
      if (fd_ >= 0) {
        temp_ = temp;
        registerTemp();
        break;
      }
      if (err != EEXIST) break;
    }
    if (fd_ < 0) {
      return fail(join({"cannot write ", inQuotes(target_.name), ": cannot create a file in ",
                        inQuotes(target_.path.parent_path()), ": ", errnoText(err)}));
    }
    if (target_.kind == Target::Kind::kFile && ::fchmod(fd_, target_.mode) != 0) {
      err = errno;
      return fail(join({"cannot write ", inQuotes(target_.name), ": ", errnoText(err)}));
    }
    return true;
  }

  void write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0) {
        const int err = errno;
        if (err == EINTR) continue;
        fail(join({"writing ", inQuotes(target_.name), " failed: ", errnoText(err)}));
        throw WriteFailed{};
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Makes the bytes durable and closes the file; tells whether all of it went well.
  bool finish() {
    const bool synced = temp_.empty() || ::fsync(fd_) == 0;
    const int syncErr = errno;
    const bool closed = ::close(fd_) == 0;
    const int closeErr = errno;
    fd_ = -1;
    if (!synced || !closed) {
      return fail(join({"writing ", inQuotes(target_.name),
                        " failed: ", errnoText(synced ? closeErr : syncErr)}));
    }
    return true;
  }

  // Puts a finished temporary in place of the target.
  bool commit() {
    if (temp_.empty()) return true;
    gTempLive[slot_] = 0;
    if (::rename(temp_.c_str(), target_.path.c_str()) != 0) {
      const int err = errno;
      gTempLive[slot_] = 1;
      return fail(join({"cannot put ", inQuotes(target_.name), " in place: ", errnoText(err)}));
    }
    temp_.clear();
    return true;
  }

  const std::string& problem() const { return problem_; }

 private:
  bool fail(std::string problem) {
    if (problem_.empty()) problem_ = std::move(problem);
    return false;
  }

  void registerTemp() {
    const std::string& text = temp_.native();
    if (text.size() >= PATH_MAX) return;
    std::memcpy(gTempPath[slot_], text.c_str(), text.size() + 1);
    gTempLive[slot_] = 1;
  }

  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
      gTempLive[slot_] = 0;
      ::unlink(temp_.c_str());
      temp_.clear();
    }
  }

  const Target& target_;
  std::size_t slot_;
  int fd_ = -1;
  fs::path temp_;
  std::string problem_;
};

constexpr std::string_view kUsage =
    "usage: skipclass-gen --rules N --packets M [--seed S] [--family ipv4|ipv6] [--zipf S]\n"
    "                     [--rules-out FILE] [--trace-out FILE]\n"
    "  --rules N        number of rules, 1 to 1000000\n"
    "  --packets M      number of trace packets, 0 to 1000000000\n"
    "  --seed S         seed of the generator, 0 to 18446744073709551615 (default 1)\n"
    "  --family F       ipv4 (default), or ipv6: the same set and trace mapped to IPv6 under a\n"
    "                   routing prefix drawn from the seed (mapped, not ClassBench-ng's)\n"
    "  --zipf S         a skewed trace: each packet's rule drawn by a Zipf law of exponent S\n"
    "                   (1 to 3) over the rules in an order drawn from the seed (default: evenly)\n"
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
  bool ipv6 = false;
  unsigned zipf = 0;  // 0: every rule alike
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
                       name == "--rules-out" || name == "--trace-out" || name == "--family" ||
                       name == "--zipf";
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
        err << "skipclass-gen: --rules must be a number from 1 to " << kMaxRules << ", got '"
            << *value << "'\n";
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
    } else if (name == "--zipf") {
      const auto v = parseNumber(*value, 1, 3);
      if (!v) {
        err << "skipclass-gen: --zipf must be a whole number from 1 to 3, got '" << *value << "'\n";
        return std::nullopt;
      }
      opt.zipf = static_cast<unsigned>(*v);
    } else if (name == "--family") {
      if (*value != "ipv4" && *value != "ipv6") {
        err << "skipclass-gen: --family must be ipv4 or ipv6, got '" << *value << "'\n";
        return std::nullopt;
      }
      opt.ipv6 = *value == "ipv6";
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
    err << "skipclass-gen: --rules-out and --trace-out both name " << inQuotes(opt.rulesOut)
        << "\n";
    return std::nullopt;
  }
  return opt;
}

// Writes both files. Each is complete before either is put in place, so a failure leaves
// every target as it was.
int run(const Options& opt) {
  const Target rulesTarget = locate(opt.rulesOut);
  const Target traceTarget = locate(opt.traceOut);
  if (sameFile(rulesTarget, traceTarget)) {
    std::cerr << "skipclass-gen: --rules-out " << inQuotes(opt.rulesOut) << " and --trace-out "
              << inQuotes(opt.traceOut) << " name the same file\n"
              << kUsage;
    return kExitUsage;
  }
  for (const Target* t : {&rulesTarget, &traceTarget}) {
    if (t->kind == Target::Kind::kDirectory) {
      std::cerr << "skipclass-gen: cannot write " << inQuotes(t->name) << ": it is a folder\n";
      return kExitIo;
    }
    if (t->kind == Target::Kind::kUnreachable) {
      std::cerr << "skipclass-gen: cannot write " << inQuotes(t->name) << ": " << t->problem
                << "\n";
      return kExitIo;
    }
  }

  // A reader that goes away makes the write fail with a message instead of killing the run.
  std::signal(SIGPIPE, SIG_IGN);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, removeTemporariesAndDie);

  Output rulesFile(rulesTarget, 0);
  Output traceFile(traceTarget, 1);
  Output* const outputs[] = {&rulesFile, &traceFile};
  const auto report = [&outputs] {
    for (const Output* out : outputs) {
      if (!out->problem().empty()) std::cerr << "skipclass-gen: " << out->problem() << "\n";
    }
    return kExitIo;
  };
  for (Output* out : outputs) {
    if (!out->open()) return report();
  }

  Rng rulesDraws = ruleRng(opt.seed);
  Rng packetDraws = packetRng(opt.seed);
  std::string rulesText;
  const std::vector<GenRule> rules = makeRules(rulesDraws, opt.rules, rulesText);
  const Mapping6 six = mapping6(opt.seed);
  if (opt.ipv6) {
    rulesText.clear();
    for (const GenRule& r : rules) rulesText += ruleLine6(r, six);
  }
  std::optional<ZipfRules> zipf;
  if (opt.zipf > 0) zipf.emplace(zipfRng(opt.seed), rules.size(), opt.zipf);
  try {
    rulesFile.write(rulesText);
    writeTrace(
        packetDraws, rules, opt.packets,
        [&traceFile](std::string_view text) { traceFile.write(text); },
        opt.ipv6 ? &six : nullptr, zipf ? &*zipf : nullptr);
  } catch (const WriteFailed&) {
    return report();
  }

  bool finished = true;
  for (Output* out : outputs) finished = out->finish() && finished;
  if (!finished) return report();
  for (Output* out : outputs) {
    if (!out->commit()) return report();
  }
  return kExitOk;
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
