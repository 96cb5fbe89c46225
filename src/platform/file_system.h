// The platform room: everything that touches the operating system (files,
// terminal, clock, users), behind small interfaces; it includes nothing else
// of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// The directory separator of the file system. No other code spells it.
inline constexpr char kSeparator = '/';

enum class FileKind { Missing, Regular, Directory, Other };

struct DirEntry {
  std::string name;
  FileKind kind = FileKind::Other;  // symbolic links are followed
};

// A last-modification time as precise as the file system keeps it.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

// Identity of a file on its device; equal identities name the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// Who may use a file: its permission bits (07777), its group and its
// owner.
struct FileAccess {
  std::uint32_t mode = 0;
  std::uint32_t group = 0;
  std::uint32_t owner = 0;
};

// What a name itself stands for, a symbolic link not followed.
struct EntryInfo {
  bool isLink = false;
  bool isRegular = false;
  std::uint32_t mode = 0;   // permission bits (07777)
  std::uint32_t owner = 0;  // user id
  FileTime modified;        // last modification
  std::uint64_t size = 0;   // bytes
  bool isDirectory = false;
  std::uint64_t names = 1;  // hard links: the names the file has
};

// One name's answer in a batch of entryInfos.
struct EntryAnswer {
  bool known = false;  // false where the name could not be looked at
  EntryInfo info;
};

// A file is never emptied and written anew in place: whole-file writes
// go through platform/atomic_file.h.
enum class OpenMode {
  Read,              // existing file, read only; never a directory; a
                     // read that would wait fails (EAGAIN) instead
  Append,            // write at the end, created when missing
  AppendNoFollow,    // as Append, but a symbolic link is refused (ELOOP)
  CreateNew,         // a new, empty file for writing; EEXIST when the name
                     // exists (a symbolic link included)
  Lock,              // read and write from the start, created (mode 0600)
                     // when missing; a symbolic link is refused (ELOOP)
};

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// The program's only way to the file system. Paths are used exactly as
// given: letter-case resolution and wildcards are built on top of these
// primitives (platform/paths.h), so every implementation agrees on them.
// Every operation reports failure through its result and never throws;
// after a failure errno tells why (the system's own error, or EIO for a
// failure made up by a test).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // What `path` names, following symbolic links.
  virtual FileKind kind(const std::string& path) = 0;
  // The entries of `dir` ("" is the current directory), without "." and
  // "..", in no particular order. False when the directory cannot be read.
  virtual bool listDirectory(const std::string& dir,
                             std::vector<DirEntry>& entries) = 0;
  // The same entries, each handed to `visit` as it is read instead of
  // being kept: a directory of millions of names is never held whole
  // here. `visit` may have been called before a failure.
  using EntryVisitor = std::function<void(std::string_view name, FileKind)>;
  virtual bool visitDirectory(const std::string& dir,
                              const EntryVisitor& visit) {
    std::vector<DirEntry> entries;
    if (!listDirectory(dir, entries)) return false;
    for (const DirEntry& e : entries) visit(e.name, e.kind);
    return true;
  }

  // kNoFile on failure.
  virtual FileHandle open(const std::string& path, OpenMode mode) = 0;
  // Creates a new, empty file, open for writing, with mode 0600, whose
  // name is `prefix` (a path) followed by twelve random letters, and
  // stores its name in `createdPath`. Never opens an existing name, nor
  // follows a symbolic link (O_EXCL). kNoFile on failure.
  virtual FileHandle createUnique(const std::string& prefix,
                                  std::string& createdPath) = 0;
  // What the name `path` itself is; a symbolic link is not followed.
  virtual bool entryInfo(const std::string& path, EntryInfo& info) = 0;
  // What each of `names` in the directory `dir` (ending with the
  // separator; "" is the current directory) itself is, as entryInfo(dir +
  // name) tells it, into the answer of the same place (`answers` is as
  // long as `names`). For the thousands of names a listing of one
  // directory found.
  virtual void entryInfos(const std::string& dir,
                          std::span<const std::string_view> names,
                          std::span<EntryAnswer> answers) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      answers[i].known = entryInfo(dir + std::string(names[i]), answers[i].info);
    }
  }
  // Runs `job` and `sideJob`, which share no data but what they hand each
  // other under a lock, and returns once both have ended. `job` runs on
  // the calling thread, `sideJob` may run on a thread of its own
  // meanwhile. Here: `job`, then `sideJob`; so a side job may wait for
  // what `job` hands it, never the other way round.
  virtual void runTogether(const std::function<void()>& job,
                           const std::function<void()>& sideJob) {
    job();
    sideJob();
  }
  // The user the process acts as (its effective user id).
  virtual std::uint32_t userId() = 0;
  // Bytes read, 0 at the end of the file, -1 on a read error.
  virtual std::int64_t read(FileHandle file, char* buffer,
                            std::size_t size) = 0;
  // True when every byte was written.
  virtual bool write(FileHandle file, std::string_view data) = 0;
  // Flushes the file's data to stable storage.
  virtual bool sync(FileHandle file) = 0;
  virtual bool close(FileHandle file) = 0;
  // Takes an exclusive lock on `file` without waiting; it holds until the
  // file is closed or the process ends. False, errno EWOULDBLOCK, when
  // another open file description holds it.
  virtual bool tryLock(FileHandle file) = 0;
  virtual bool length(FileHandle file, std::uint64_t& bytes) = 0;
  virtual bool modificationTime(FileHandle file, FileTime& time) = 0;
  // The permission bits, group and owner of the file `path` names
  // (symbolic links followed).
  virtual bool access(const std::string& path, FileAccess& access) = 0;
  // Gives `file` the group `group`.
  virtual bool setGroup(FileHandle file, std::uint32_t group) = 0;
  // Gives `file` the permission bits `mode`.
  virtual bool setMode(FileHandle file, std::uint32_t mode) = 0;
  // The permission bits the process leaves out of a new file (its umask).
  virtual std::uint32_t creationMask() = 0;

  virtual bool setModificationTime(const std::string& path, FileTime time) = 0;
  // Symbolic links followed.
  virtual bool identity(const std::string& path, FileId& id) = 0;
  // The text of the symbolic link `path`; fails with EINVAL when `path` is
  // no symbolic link, ENOENT when nothing has that name.
  virtual bool readLink(const std::string& path, std::string& target) = 0;
  // Removes the name `path`; a symbolic link is removed itself, never what
  // it points to.
  virtual bool remove(const std::string& path) = 0;
  // Replaces `to` by `from` in one step. A symbolic link named `to` is
  // replaced itself, never written through.
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  // Gives `from` the name `to` in one step, only when nothing has that name
  // yet (a symbolic link, even a dangling one, counts): fails with EEXIST
  // otherwise, and with EXDEV when the two lie on different file systems.
  virtual bool renameNoReplace(const std::string& from,
                               const std::string& to) = 0;
  // Swaps the names `a` and `b`, which must both exist, in one step; fails
  // with EINVAL where the file system cannot.
  virtual bool exchange(const std::string& a, const std::string& b) = 0;
  // Gives the file `path` the current time as its last-modification time;
  // a symbolic link in the last component is never followed.
  virtual bool touch(const std::string& path) = 0;
  // Flushes the entries of directory `dir` ("" is the current directory)
  // to stable storage, so a rename or delete in it survives a crash.
  virtual bool syncDirectory(const std::string& dir) = 0;
  // Creates the directory `path` (permissions 0777 less the umask); fails
  // with EEXIST when anything has that name.
  virtual bool makeDirectory(const std::string& path) = 0;
};

// The real file system of the machine.
class PosixFileSystem final : public FileSystem {
 public:
  FileKind kind(const std::string& path) override;
  bool listDirectory(const std::string& dir,
                     std::vector<DirEntry>& entries) override;
  bool visitDirectory(const std::string& dir,
                      const EntryVisitor& visit) override;
  FileHandle open(const std::string& path, OpenMode mode) override;
  FileHandle createUnique(const std::string& prefix,
                          std::string& createdPath) override;
  bool entryInfo(const std::string& path, EntryInfo& info) override;
  // One look relative to the opened directory per name (no walk of its
  // path each time), a large batch spread over a few threads.
  void entryInfos(const std::string& dir,
                  std::span<const std::string_view> names,
                  std::span<EntryAnswer> answers) override;
  // `sideJob` on a thread of its own; one after the other, as above,
  // when no thread can be started.
  void runTogether(const std::function<void()>& job,
                   const std::function<void()>& sideJob) override;
  std::uint32_t userId() override;
  std::int64_t read(FileHandle file, char* buffer, std::size_t size) override;
  bool write(FileHandle file, std::string_view data) override;
  bool sync(FileHandle file) override;
  bool close(FileHandle file) override;
  bool tryLock(FileHandle file) override;
  bool length(FileHandle file, std::uint64_t& bytes) override;
  bool modificationTime(FileHandle file, FileTime& time) override;
  bool access(const std::string& path, FileAccess& access) override;
  bool setGroup(FileHandle file, std::uint32_t group) override;
  bool setMode(FileHandle file, std::uint32_t mode) override;
  std::uint32_t creationMask() override;
  bool setModificationTime(const std::string& path, FileTime time) override;
  bool identity(const std::string& path, FileId& id) override;
  bool readLink(const std::string& path, std::string& target) override;
  bool remove(const std::string& path) override;
  bool rename(const std::string& from, const std::string& to) override;
  bool renameNoReplace(const std::string& from, const std::string& to) override;
  bool exchange(const std::string& a, const std::string& b) override;
  bool touch(const std::string& path) override;
  bool syncDirectory(const std::string& dir) override;
  bool makeDirectory(const std::string& path) override;
};

}  // namespace quillmar
