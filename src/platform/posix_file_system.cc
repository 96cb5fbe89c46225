#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_system.h"

namespace quillmar {
namespace {

// A name with a NUL byte cannot be handed to the system whole; it names
// nothing rather than a shorter path (errno ENOENT, as for a missing one).
bool unusable(const std::string& path) {
  // The empty name is refused here as well, so methods that take it for the current directory test
  // for NUL themselves.
  if (path.empty() || path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return true;
  }
  return false;
}

// Keeps errno across a cleanup step that may change it.
template <typename Step>
void keepingErrno(Step step) {
  const int error = errno;
  step();
  errno = error;
}

// Links show up as Other here unless the caller's stat call followed them, as those in this file
// do.
FileKind kindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  if (S_ISDIR(st.st_mode)) return FileKind::Directory;
  return FileKind::Other;
}

void fillInfo(const struct stat& st, EntryInfo& info) {
  info.isLink = S_ISLNK(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  info.mode = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.isDirectory = S_ISDIR(st.st_mode);
  info.names = static_cast<std::uint64_t>(st.st_nlink);
}

// A batch is spread over threads only when each takes this many names at
// least, and over no more than kLookThreads: the lookups wait on the
// kernel, not on each other, and the machine is shared.
constexpr std::size_t kNamesPerThread = 4096;
constexpr unsigned kLookThreads = 4;

}  // namespace

FileKind PosixFileSystem::kind(const std::string& path) {
  struct stat st {};
  // Any failure counts as Missing, a dangling link or an unsearchable parent directory included;
  // errno tells them apart.
  if (unusable(path) || ::stat(path.c_str(), &st) != 0) return FileKind::Missing;
  return kindOf(st);
}

bool PosixFileSystem::listDirectory(const std::string& dir,
                                    std::vector<DirEntry>& entries) {
  return visitDirectory(dir, [&entries](std::string_view name, FileKind kind) {
    entries.push_back({std::string(name), kind});
  });
}

bool PosixFileSystem::visitDirectory(const std::string& dir,
                                     const EntryVisitor& visit) {
  if (dir.find('\0') != std::string::npos) {
    errno = ENOENT;
    return false;
  }
  const std::string where = dir.empty() ? std::string(".") : dir;
  DIR* d = ::opendir(where.c_str());
  if (d == nullptr) return false;
  const int dirFd = ::dirfd(d);
  for (;;) {
    // readdir() gives NULL both at the end and on an error; only errno
    // tells them apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      const int error = errno;
      ::closedir(d);
      errno = error;
      return error == 0;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind = FileKind::Other;
    switch (e->d_type) {
      case DT_REG:
        kind = FileKind::Regular;
        break;
      case DT_DIR:
        kind = FileKind::Directory;
        break;
      case DT_LNK:
      case DT_UNKNOWN: {
        // A link counts as what it points to.
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, 0) == 0) kind = kindOf(st);
        break;
      }
      default:
        break;
    }
    visit(name, kind);
  }
}

FileHandle PosixFileSystem::open(const std::string& path, OpenMode mode) {
  if (unusable(path)) return kNoFile;
  // Non-blocking, so a fifo in the place of a file cannot hang the open,
  // and a reader never waits: a file that would make a read wait (one in
  // /proc, say) cannot be read.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      break;
    case OpenMode::Append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::AppendNoFollow:
      flags |= O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
      break;
    case OpenMode::CreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case OpenMode::Lock:
      flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
      break;
  }
  const mode_t created = mode == OpenMode::Lock ? 0600 : 0666;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, created);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoFile;
  // A file this call made is not left behind when it fails after all: an
  // empty busy flag would keep the mailer away from the node for good.
  auto giveUp = [&path, fd, mode] {
    keepingErrno([&path, fd, mode] {
      ::close(fd);
      if (mode == OpenMode::CreateNew) ::unlink(path.c_str());
    });
    return kNoFile;
  };
  struct stat st {};
  // Only ordinary files are opened: a directory, fifo or device in the
  // place of a file is refused rather than read or blocked on.
  if (::fstat(fd, &st) != 0) return giveUp();
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return giveUp();
  }
  if (mode != OpenMode::Read) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

FileHandle PosixFileSystem::createUnique(const std::string& prefix,
                                         std::string& createdPath) {
  if (prefix.find('\0') != std::string::npos) {
    errno = ENOENT;
    return kNoFile;
  }
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Seeded once a process: a run that makes thousands of busy flags
  // would spend most of its time opening the entropy source again.
  static std::mt19937_64 random = [] {
    std::random_device entropy;
    return std::mt19937_64((static_cast<std::uint64_t>(entropy()) << 32) ^
                           entropy());
  }();
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix;
    for (int i = 0; i < 12; ++i) path += kLetters[pick(random)];
    // O_EXCL: a name that exists, a symbolic link included, is never
    // opened.
    int fd;
    do {
      fd = ::open(path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      createdPath = path;
      return fd;
    }
    if (errno != EEXIST) return kNoFile;
  }
  return kNoFile;
}

bool PosixFileSystem::entryInfo(const std::string& path, EntryInfo& info) {
  struct stat st {};
  if (unusable(path) || ::lstat(path.c_str(), &st) != 0) return false;
  fillInfo(st, info);
  return true;
}

void PosixFileSystem::entryInfos(const std::string& dir,
                                 std::span<const std::string_view> names,
                                 std::span<EntryAnswer> answers) {
  // The directory is opened once, for looking up names only (O_PATH: it
  // need not be readable, as for lstat of a path through it).
  int dirFd = -1;
  if ((dir.empty() || dir.back() == kSeparator) &&
      dir.find('\0') == std::string::npos) {
    dirFd = ::open(dir.empty() ? "." : dir.c_str(),
                   O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (dirFd < 0) {
    FileSystem::entryInfos(dir, names, answers);
    return;
  }
  const auto look = [&](std::size_t from, std::size_t to) {
    std::string name;
    for (std::size_t i = from; i < to; ++i) {
      const std::string_view n = names[i];
      EntryAnswer& answer = answers[i];
      if (n.empty() || n.find(kSeparator) != std::string_view::npos) {
        // The directory itself, or a path that goes its own way from it,
        // as dir + name has it.
        answer.known = entryInfo(dir + std::string(n), answer.info);
        continue;
      }
      struct stat st {};
      name.assign(n);
      answer.known = n.find('\0') == std::string_view::npos &&
                     ::fstatat(dirFd, name.c_str(), &st,
                               AT_SYMLINK_NOFOLLOW) == 0;
      if (answer.known) fillInfo(st, answer.info);
    }
  };
  const std::size_t wanted = std::min<std::size_t>(
      kLookThreads, std::max<std::size_t>(1, names.size() / kNamesPerThread));
  std::vector<std::thread> helpers;
  helpers.reserve(wanted);
  const std::size_t share = (names.size() + wanted - 1) / wanted;
  // The calling thread takes the first share; a thread that cannot be
  // started leaves its share to it.
  std::size_t left = names.size();
  for (std::size_t t = wanted; t > 1; --t) {
    const std::size_t from = (t - 1) * share;
    if (from >= left) continue;
    try {
      helpers.emplace_back(look, from, left);
    } catch (const std::system_error&) {
      break;
    }
    left = from;
  }
  look(0, left);
  for (std::thread& helper : helpers) helper.join();
  keepingErrno([dirFd] { ::close(dirFd); });
}

void PosixFileSystem::runTogether(const std::function<void()>& job,
                                  const std::function<void()>& sideJob) {
  // What a job throws comes out here once both have ended.
  std::exception_ptr jobFailed, sideFailed;
  const auto runSide = [&sideJob, &sideFailed] {
    try {
      sideJob();
    } catch (...) {
      sideFailed = std::current_exception();
    }
  };
  std::thread side;
  try {
    side = std::thread(runSide);
  } catch (const std::system_error&) {
    // Without a thread the side job follows the job.
  }
  try {
    job();
  } catch (...) {
    jobFailed = std::current_exception();
  }
  if (side.joinable()) {
    side.join();
  } else {
    runSide();
  }
  if (jobFailed) std::rethrow_exception(jobFailed);
  if (sideFailed) std::rethrow_exception(sideFailed);
}

std::uint32_t PosixFileSystem::userId() { return ::geteuid(); }

// May return fewer bytes than asked for; 0 is the end of the file.
std::int64_t PosixFileSystem::read(FileHandle file, char* buffer,
                                   std::size_t size) {
  for (;;) {
    ssize_t n = ::read(file, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

// The system may take only part of the data: if it accepts 4 of 10 bytes, the loop sends the other
// 6. After a failure, the part already accepted stays written.
bool PosixFileSystem::write(FileHandle file, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(file, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Covers the file, not its name in the directory; syncDirectory() is for that.
bool PosixFileSystem::sync(FileHandle file) { return ::fsync(file) == 0; }

// Not repeated on EINTR: Linux has released the descriptor by then, and its number may already
// belong to another file.
bool PosixFileSystem::close(FileHandle file) { return ::close(file) == 0; }

// The lock belongs to this opening of the file and ends when it is closed, so the handle must stay
// open as long as the lock is needed.
bool PosixFileSystem::tryLock(FileHandle file) {
  for (;;) {
    if (::flock(file, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool PosixFileSystem::length(FileHandle file, std::uint64_t& bytes) {
  struct stat st {};
  if (::fstat(file, &st) != 0) return false;
  bytes = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool PosixFileSystem::modificationTime(FileHandle file, FileTime& time) {
  struct stat st {};
  if (::fstat(file, &st) != 0) return false;
  time.seconds = st.st_mtim.tv_sec;
  time.nanoseconds = st.st_mtim.tv_nsec;
  return true;
}

bool PosixFileSystem::access(const std::string& path, FileAccess& access) {
  struct stat st {};
  if (unusable(path) || ::stat(path.c_str(), &st) != 0) return false;
  access.mode = st.st_mode & 07777;
  access.group = st.st_gid;
  access.owner = st.st_uid;
  return true;
}

// An id of -1 leaves the owner as it is. A change of group can clear the set-id bits, so setMode()
// belongs after this call.
bool PosixFileSystem::setGroup(FileHandle file, std::uint32_t group) {
  return ::fchown(file, static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0;
}

bool PosixFileSystem::setMode(FileHandle file, std::uint32_t mode) {
  return ::fchmod(file, static_cast<mode_t>(mode)) == 0;
}

std::uint32_t PosixFileSystem::creationMask() {
  // The mask can be read only by setting it, so the old value is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool PosixFileSystem::setModificationTime(const std::string& path,
                                          FileTime time) {
  if (unusable(path)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = static_cast<long>(time.nanoseconds);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool PosixFileSystem::identity(const std::string& path, FileId& id) {
  struct stat st {};
  if (unusable(path) || ::stat(path.c_str(), &st) != 0) return false;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return true;
}

bool PosixFileSystem::readLink(const std::string& path, std::string& target) {
  if (unusable(path)) return false;
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    // readlink() does not report a cut-off target, so a full buffer is taken as too small: 255
    // bytes fit in 256, but 256 bytes cause another try with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool PosixFileSystem::remove(const std::string& path) {
  return !unusable(path) && ::unlink(path.c_str()) == 0;
}

bool PosixFileSystem::rename(const std::string& from, const std::string& to) {
  return !unusable(from) && !unusable(to) &&
         ::rename(from.c_str(), to.c_str()) == 0;
}

// Both names must exist; they swap in one step, so neither is ever absent.
bool PosixFileSystem::exchange(const std::string& a, const std::string& b) {
  if (unusable(a) || unusable(b)) return false;
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
                     RENAME_EXCHANGE) == 0;
}

bool PosixFileSystem::renameNoReplace(const std::string& from,
                                      const std::string& to) {
  if (unusable(from) || unusable(to)) return false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Other errors, EEXIST among them, are final.
  if (errno != EINVAL) return false;
  // A file system without the flag: a second name made with link() is
  // refused just as well when the name exists, then the first one goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  // Both names lead to the file at this point. If the old one cannot be removed, the new one is
  // taken back, and the caller sees the error of the first unlink().
  if (::unlink(from.c_str()) != 0) {
    keepingErrno([&to] { ::unlink(to.c_str()); });
    return false;
  }
  return true;
}

// Sets the time of a link itself, and does not create a missing file.
bool PosixFileSystem::touch(const std::string& path) {
  if (unusable(path)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_NOW;
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A new or renamed entry is sure to survive a crash only once its directory has been synced too.
bool PosixFileSystem::syncDirectory(const std::string& dir) {
  if (dir.find('\0') != std::string::npos) {
    errno = ENOENT;
    return false;
  }
  const std::string where = dir.empty() ? std::string(".") : dir;
  const int fd =
      ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::fsync(fd) != 0) {
    keepingErrno([fd] { ::close(fd); });
    return false;
  }
  return ::close(fd) == 0;
}

bool PosixFileSystem::makeDirectory(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return false;
  }
  return ::mkdir(path.c_str(), 0777) == 0;
}

}  // namespace quillmar
