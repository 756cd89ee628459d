#include "platform/file_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <system_error>

#include "platform/temporary_files.h"

namespace skipclass {

namespace fs = std::filesystem;

// A stream buffer over a file descriptor that it owns. It keeps the first error of the
// system, so that a message can say why a write failed; once a write failed, every later
// one fails too.
class FileBuffer final : public std::streambuf {
 public:
  explicit FileBuffer(int fd) : fd_(fd), space_(kSpace) {
    setp(space_.data(), space_.data() + space_.size());
  }
  ~FileBuffer() override { close(); }
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  // Writes what is held, makes it durable by `sync` when given, then closes the descriptor.
  // False when a byte written through this buffer did not reach the file, now or before.
  bool close(const DiskFiles::SyncFile& sync = nullptr) {
    if (fd_ < 0) return error_ == 0;
    drainHeld();
    if (sync && error_ == 0 && sync(fd_) != 0) error_ = errno;
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_ == 0;
  }
  // Closes the descriptor and drops what is held: the file is about to be removed.
  void abandon() {
    setp(space_.data(), space_.data() + space_.size());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drainHeld()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (error_ != 0 || fd_ < 0) return 0;
    if (n <= epptr() - pptr()) {
      std::memcpy(pptr(), s, static_cast<std::size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    if (!drainHeld()) return 0;
    if (n < static_cast<std::streamsize>(space_.size())) {
      std::memcpy(pptr(), s, static_cast<std::size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    return drain(s, static_cast<std::size_t>(n)) ? n : 0;
  }
  int sync() override { return drainHeld() ? 0 : -1; }

 private:
  static constexpr std::size_t kSpace = 1 << 16;

  bool drainHeld() {
    const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
    setp(space_.data(), space_.data() + space_.size());
    return drain(space_.data(), held);
  }
  bool drain(const char* data, std::size_t n) {
    if (error_ != 0) return false;
    if (n == 0) return true;
    if (fd_ < 0) {
      error_ = EBADF;
      return false;
    }
    while (n > 0) {
      const ssize_t put = ::write(fd_, data, n);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error_ = put < 0 ? errno : EIO;
        return false;
      }
      data += put;
      n -= static_cast<std::size_t>(put);
    }
    return true;
  }

  int fd_;
  std::vector<char> space_;
  int error_ = 0;
};

namespace {

// An output stream on a FileBuffer that the DiskFiles holds too, so that the store can
// close and check the file whatever became of the stream.
class SharedBufferStream final : public std::ostream {
 public:
  explicit SharedBufferStream(std::shared_ptr<FileBuffer> buffer)
      : std::ostream(buffer.get()), buffer_(std::move(buffer)) {}

 private:
  std::shared_ptr<FileBuffer> buffer_;
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file that may not be written: the shell's ">" refuses it (for root, who may write any
// file, one that has no write permission for anyone).
bool writeProtected(const fs::path& path, const struct stat& file) {
  return S_ISREG(file.st_mode) &&
         ((file.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0);
}

// The name of an output's temporary less the process id that ends it: `.NAME.tmp-`. A name
// too long for that within a folder entry's 255 bytes keeps its first bytes and a checksum
// of the whole name (`.NAMEPART~1a2b3c4d.tmp-`), so that a name any file may have can be an
// output, and two long names that share their start get temporaries of their own.
std::string temporaryLeaf(const std::string& leaf) {
  constexpr std::size_t kEntryBytes = 255;
  constexpr std::size_t kPidRoom = 10;  // the longest process id
  const std::string tail = ".tmp-";
  std::string name = ".";
  if (1 + leaf.size() + tail.size() + kPidRoom <= kEntryBytes) return name.append(leaf).append(tail);
  std::uint32_t sum = 2166136261U;  // FNV-1a
  for (const char c : leaf) sum = (sum ^ static_cast<unsigned char>(c)) * 16777619U;
  char mark[10];
  std::snprintf(mark, sizeof mark, "~%08x", sum);
  const std::size_t keep = kEntryBytes - 1 - 9 - tail.size() - kPidRoom;
  return name.append(leaf, 0, keep).append(mark).append(tail);
}

// This process's id as the temporaries' names end in it (not kept: a fork has its own).
std::string pidText() { return std::to_string(::getpid()); }

bool isStandardOutput(const struct stat& file) {
  struct stat out {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && sameFile(file, out);
}

// The last target of a chain of symbolic links from `path`: `path` itself when it is no
// link. A target that does not exist ends the chain (it will be made). Sets `error` and
// returns nullopt on a loop or a link that cannot be read.
std::optional<fs::path> lastTarget(fs::path path, int& error) {
  constexpr int kMostLinks = 40;  // as the kernel's own limit
  for (int hop = 0; hop < kMostLinks; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      error = errno;
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code failed;
    const fs::path next = fs::read_symlink(path, failed);
    if (failed) {
      error = failed.value();
      return std::nullopt;
    }
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  error = ELOOP;
  return std::nullopt;
}

// The folder a file is in, as a message shows it.
std::string folderOf(const fs::path& file) {
  const fs::path parent = file.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

bool writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// fsync(2), where a file system that cannot make a file durable (it keeps nothing to
// sync) is no fault.
int syncToDisk(int fd) {
  if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP) return 0;
  return -1;
}

// Makes a folder's entries durable, as far as the system lets: a folder that cannot be
// opened or synced leaves its renames as durable as the file system makes them anyway.
void syncFolder(const fs::path& folder, const DiskFiles::SyncFile& sync) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)sync(fd);
  ::close(fd);
}

}  // namespace

FileStore::RowFile FileStore::rowFile(std::string_view start, std::uintmax_t size,
                                      const std::string& header, std::optional<char> lastByte) {
  RowFile file;
  if (size == 0) return file;
  file.empty = false;
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (start.substr(0, kMark.size()) == kMark) start.remove_prefix(kMark.size());
  const std::string_view line = std::string_view(header).substr(0, header.size() - 1);
  if (start.substr(0, line.size()) != line) {
    file.state = RowAppend::kOtherHeader;
    return file;
  }
  const std::string_view end = start.substr(line.size(), 2);
  if (end.empty() && start.size() == size) {
    file.state = RowAppend::kNoLineEnd;  // the header alone, its line end missing
    return file;
  }
  file.crlf = end == "\r\n";
  if (!file.crlf && end.substr(0, 1) != "\n") {
    file.state = RowAppend::kOtherHeader;
    return file;
  }
  const char last = lastByte ? *lastByte : (start.empty() ? '\n' : start.back());
  if (last != '\n') file.state = RowAppend::kNoLineEnd;
  return file;
}

std::string FileStore::rowText(const RowFile& file, const std::string& header,
                               const std::string& row) {
  std::string text = file.empty ? header : std::string();
  text += row;
  if (file.crlf && !text.empty() && text.back() == '\n') {
    text.back() = '\r';
    text.push_back('\n');
  }
  return text;
}

DiskFiles::DiskFiles(fs::path inputFolder, fs::path outputFolder, SyncFile sync)
    : inputs_(std::move(inputFolder)),
      outputs_(std::move(outputFolder)),
      temporary_(true),
      sync_(sync ? std::move(sync) : SyncFile(syncToDisk)) {}

bool namesStandardOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && isStandardOutput(st);
}

DiskFiles::~DiskFiles() {
  for (Output& output : opened_) discard(output);
}

void DiskFiles::discard(Output& output) {
  if (output.kind == Kind::Temporary) {
    output.buffer->abandon();
    ::unlink(output.written.c_str());
    temporary_files::drop(output.written.string());
  } else {
    output.buffer->close();
  }
}

const DiskFiles::Output* DiskFiles::find(const std::string& name) const {
  for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

fs::path DiskFiles::outputPath(const std::string& name) const {
  const fs::path path(name);
  if (name == "-" || path.is_absolute() || outputs_ == ".") return path;
  return outputs_ / path;
}

std::string DiskFiles::shownName(const std::string& name) const {
  return name == "-" ? std::string("standard output (-)") : outputPath(name).string();
}

std::unique_ptr<std::istream> DiskFiles::openInput(const std::string& name) {
  const fs::path path = inputs_ / name;
  inputErrors_.erase(name);
  std::error_code error;
  if (fs::is_directory(path, error)) {  // opens, but cannot be read
    inputErrors_[name] = EISDIR;
    return nullptr;
  }
  errno = 0;
  auto in = std::make_unique<std::ifstream>(path);
  if (!in->is_open()) {
    if (errno != 0) inputErrors_[name] = errno;
    return nullptr;
  }
  return in;
}

int DiskFiles::inputOpenError(const std::string& name) const {
  const auto error = inputErrors_.find(name);
  return error == inputErrors_.end() ? 0 : error->second;
}

std::unique_ptr<std::ostream> DiskFiles::openOutput(const std::string& name) {
  // A name opened again starts over.
  for (auto it = opened_.begin(); it != opened_.end(); ++it) {
    if (it->name != name) continue;
    discard(*it);
    opened_.erase(it);
    break;
  }
  openErrors_.erase(name);
  auto refuse = [&](int error) -> std::unique_ptr<std::ostream> {
    openErrors_[name] = error;
    return nullptr;
  };

  Output output;
  output.name = name;
  const fs::path path = outputPath(name);
  int fd = -1;
  if (!temporary_) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && writeProtected(path, st)) return refuse(EACCES);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return refuse(errno);
    output.kind = Kind::Emptied;
    output.written = path;
  } else {
    struct stat st {};
    const bool exists = name != "-" && ::stat(path.c_str(), &st) == 0;
    if (!exists && name != "-" && errno != ENOENT) return refuse(errno);
    if (name == "-" || (exists && isStandardOutput(st))) {
      // Standard output as the shell opened it, appending or not.
      fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return refuse(errno);
      output.kind = Kind::Direct;
    } else if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
      // Opening a FIFO waits for its reader, as any writer of a pipe does.
      do {
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) return refuse(errno);
      output.kind = Kind::Direct;
    } else if (exists && !S_ISREG(st.st_mode)) {
      return refuse(S_ISDIR(st.st_mode) ? EISDIR : kNotAFileError);
    } else if (exists && writeProtected(path, st)) {
      return refuse(EACCES);
    } else {
      int error = 0;
      const std::optional<fs::path> target = lastTarget(path, error);
      if (!target) return refuse(error);
      // Beside its target, so that the rename stays within one file system.
      const std::string hidden = temporaryLeaf(target->filename().string()) + pidText();
      const fs::path temporary = target->parent_path() / hidden;
      if (temporary.string().size() >= temporary_files::kPathBytes) return refuse(ENAMETOOLONG);
      if (!temporary_files::add(temporary.string())) return refuse(kTooManyError);
      findStale(target->parent_path(), hidden.substr(0, hidden.size() - pidText().size()));
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        const int openError = errno;
        temporary_files::drop(temporary.string());
        return refuse(openError);
      }
      output.kind = Kind::Temporary;
      output.written = temporary;
      output.target = *target;
      output.earlier = exists;
      // The new file takes the place of the earlier one with its permissions.
      if (exists) (void)::fchmod(fd, st.st_mode & 07777);
    }
    if (output.kind == Kind::Direct) output.written = path;
  }
  output.buffer = std::make_shared<FileBuffer>(fd);
  auto stream = std::make_unique<SharedBufferStream>(output.buffer);
  opened_.push_back(std::move(output));
  return stream;
}

void DiskFiles::findStale(const fs::path& folder, const std::string& prefix) {
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  std::error_code error;
  for (fs::directory_iterator it(where, error), end; !error && it != end; it.increment(error)) {
    const std::string leaf = it->path().filename().string();
    if (leaf.size() <= prefix.size() || leaf.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = leaf.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    StaleTemporary stale{(folder / leaf).string(), std::stol(digits), false};
    // One of this process's own id is an earlier process's that had it: none is open yet.
    const bool gone = stale.process == ::getpid() ||
                      (::kill(static_cast<pid_t>(stale.process), 0) != 0 && errno == ESRCH);
    if (gone) stale.removed = ::unlink(stale.path.c_str()) == 0 || errno == ENOENT;
    stale_.push_back(std::move(stale));
  }
}

std::vector<StaleTemporary> DiskFiles::takeStaleTemporaries() {
  std::vector<StaleTemporary> found;
  found.swap(stale_);
  return found;
}

bool DiskFiles::waitsForReader(const std::string& name) const {
  if (!temporary_ || name == "-") return false;
  const fs::path path = outputPath(name);
  // Not tried by opening it: a writer that opens and closes again would end its reader's
  // input before the run's own open.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

OutputFault DiskFiles::openFault(const std::string& name, OutputRole role) const {
  OutputFault fault(OutputFault::Kind::Open, role, shownName(name));
  const auto error = openErrors_.find(name);
  if (error != openErrors_.end()) fault.error = error->second;
  // A relative name that starts with the output folder's own name was most likely meant
  // from the working directory.
  fs::path folder = outputs_.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  const fs::path given(name);
  if (temporary_ && !given.is_absolute() && !given.empty() && folder.has_filename() &&
      folder.filename() != "." && *given.begin() == folder.filename()) {
    fault.insideFolder = outputs_.string();
  }
  return fault;
}

OutputFault DiskFiles::writeFault(const std::string& name, OutputRole role) const {
  const Output* output = find(name);
  if (output == nullptr) return FileStore::writeFault(name, role);
  OutputFault fault(OutputFault::Kind::Write, role, shownName(name));
  fault.error = output->buffer->error() != 0 ? output->buffer->error() : kWriteRefused;
  if (output->kind == Kind::Temporary) {
    fault.kind = OutputFault::Kind::WriteTemporary;
    fault.folder = folderOf(output->target);
    fault.file = output->target.filename().string();
    fault.earlier = output->earlier;
  }
  return fault;
}

std::optional<std::uintmax_t> DiskFiles::inputSize(const std::string& name) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(inputs_ / name, error);
  if (error) return std::nullopt;
  return size;
}

std::optional<std::string> DiskFiles::readOutput(const std::string& name) {
  readErrors_.erase(name);
  auto refuse = [&](int error) -> std::optional<std::string> {
    readErrors_[name] = error;
    return std::nullopt;
  };
  if (name == "-") return std::string();
  const fs::path path = outputPath(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? std::optional<std::string>("") : refuse(errno);
  }
  // A device or a pipe holds no earlier rows: its reader takes the header anew.
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return std::string();
  if (!S_ISREG(st.st_mode)) return refuse(S_ISDIR(st.st_mode) ? EISDIR : kNotAFileError);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return refuse(errno != 0 ? errno : EACCES);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return refuse(EIO);
  return text.str();
}

int DiskFiles::outputReadError(const std::string& name) const {
  const auto error = readErrors_.find(name);
  return error == readErrors_.end() ? 0 : error->second;
}

bool DiskFiles::appendOutput(const std::string& name, const std::string& text) {
  int fd = -1;
  if (name == "-") {
    fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  } else {
    do {
      fd = ::open(outputPath(name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC,
                  0666);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return false;
  const bool written = writeAll(fd, text);
  return ::close(fd) == 0 && written;
}

FileStore::RowAppend DiskFiles::appendRow(const std::string& name, const std::string& header,
                                          const std::string& row) {
  const fs::path path = outputPath(name);
  struct stat st {};
  const bool exists = name != "-" && ::stat(path.c_str(), &st) == 0;
  if (name == "-" || (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))) {
    // A device or a pipe holds no earlier rows: its reader takes the header anew.
    return appendOutput(name, header + row) ? RowAppend::kAdded : RowAppend::kFailed;
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return RowAppend::kFailed;
  // Without locks (some network file systems) the check and the write still happen, only
  // not as one step.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  RowAppend outcome = RowAppend::kFailed;
  struct stat now {};
  if (::fstat(fd, &now) == 0 && S_ISREG(now.st_mode)) {
    const auto size = static_cast<std::uintmax_t>(now.st_size);
    std::string first(std::min<std::uintmax_t>(size, header.size() + 4), '\0');
    char last = '\n';
    const bool read =
        size == 0 || (::pread(fd, first.data(), first.size(), 0) ==
                          static_cast<ssize_t>(first.size()) &&
                      ::pread(fd, &last, 1, static_cast<off_t>(size - 1)) == 1);
    const RowFile file = rowFile(first, size, header, last);
    if (!read) {
      outcome = RowAppend::kFailed;
    } else if (file.state != RowAppend::kAdded) {
      outcome = file.state;
    } else if (writeAll(fd, rowText(file, header, row))) {
      outcome = RowAppend::kAdded;
    } else {
      // A short write (a full disk, a size limit) would leave part of the row, onto which
      // the next run's row would be glued: the file is cut back to what it held, under the
      // lock still, so that no other run saw the part.
      (void)::ftruncate(fd, now.st_size);
    }
  }
  if (::close(fd) != 0 && outcome == RowAppend::kAdded) outcome = RowAppend::kFailed;
  return outcome;
}

std::vector<OutputFault> DiskFiles::commitOutputs() {
  // Every output closed and checked first: one that failed keeps all others out of place.
  std::vector<OutputFault> failed;
  for (const Output& output : opened_) {
    const bool closed =
        output.kind == Kind::Temporary ? output.buffer->close(sync_) : output.buffer->close();
    if (!closed) failed.push_back(writeFault(output.name, OutputRole::Output));
  }
  if (!failed.empty()) {
    for (Output& output : opened_) discard(output);
    opened_.clear();
    return failed;
  }
  bool stopped = false;
  std::vector<fs::path> renamedIn;  // the folders whose entries changed
  for (Output& output : opened_) {
    if (output.kind != Kind::Temporary) continue;
    OutputFault fault(OutputFault::Kind::Place, OutputRole::Output, shownName(output.name));
    fault.earlier = output.earlier;
    struct stat now {};
    const bool exists = ::lstat(output.target.c_str(), &now) == 0;
    if (stopped) {
      fault.kind = OutputFault::Kind::NotPlaced;
      fault.file = output.target.filename().string();
    } else if (exists && !S_ISREG(now.st_mode)) {
      // Made a link, a device, a FIFO or a folder while the run wrote: a rename would put a
      // plain file in its place.
      fault.kind = OutputFault::Kind::NoLongerPlain;
      fault.target = output.target.string();
      stopped = true;
    } else if (exists && now.st_nlink > 1) {
      // A rename would leave the other names holding the earlier file.
      bool touched = false;
      const int error = copyInPlace(output, now, touched);
      if (error == 0) {
        ::unlink(output.written.c_str());
        temporary_files::drop(output.written.string());
        continue;
      }
      fault.kind = OutputFault::Kind::Copy;
      fault.error = error;
      fault.target = output.target.string();
      stopped = true;
      if (touched) {
        fault.temporary = output.written.string();
        failed.push_back(std::move(fault));
        // Kept: the whole output is only there now. Nothing removes it, a signal neither.
        temporary_files::drop(output.written.string());
        continue;
      }
      // The file was not emptied: it holds the earlier bytes, and the temporary goes.
    } else if (::rename(output.written.c_str(), output.target.c_str()) != 0) {
      fault.kind = OutputFault::Kind::Place;
      fault.error = errno;
      fault.folder = folderOf(output.target);
      stopped = true;
    } else {
      temporary_files::drop(output.written.string());
      const fs::path folder =
          output.target.parent_path().empty() ? fs::path(".") : output.target.parent_path();
      if (std::find(renamedIn.begin(), renamedIn.end(), folder) == renamedIn.end()) {
        renamedIn.push_back(folder);
      }
      continue;
    }
    failed.push_back(std::move(fault));
    ::unlink(output.written.c_str());
    temporary_files::drop(output.written.string());
  }
  opened_.clear();
  for (const fs::path& folder : renamedIn) syncFolder(folder, sync_);
  return failed;
}

int DiskFiles::copyInPlace(const Output& output, const struct stat& target, bool& touched) const {
  const int in = ::open(output.written.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  // Opened without creating or emptying it, then checked to be the very file seen at the
  // commit's start, so that nothing that took the name since (a link, a device, a FIFO:
  // O_NONBLOCK keeps a FIFO from waiting) is written or emptied.
  int out = -1;
  do {
    out = ::open(output.target.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (out < 0 && errno == EINTR);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  struct stat now {};
  if (::fstat(out, &now) != 0) {
    error = errno;
  } else if (!S_ISREG(now.st_mode) || !sameFile(now, target)) {
    error = kNotAFileError;
  } else {
    touched = true;
    if (::ftruncate(out, 0) != 0) error = errno;
  }
  std::vector<char> chunk(1 << 16);
  while (error == 0) {
    const ssize_t got = ::read(in, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    if (!writeAll(out, std::string(chunk.data(), static_cast<std::size_t>(got)))) {
      error = errno != 0 ? errno : EIO;
    }
  }
  if (error == 0 && sync_(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  ::close(in);
  return error;
}

}  // namespace skipclass
