#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "session/session.h"

namespace quillmar::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The directory's path, ending with "/".
  const std::string& path() const { return path_; }
  // path() + relative.
  std::string operator/(const std::string& relative) const {
    return path_ + relative;
  }

 private:
  std::string path_;
};

// The usage text every parameter error prints.
inline const std::string kUsage =
    "The parameters of Quillmar V1.15:\n\n"
    "To read the requestfile :\n\n"
    " QUILLMAR IN\n\n"
    "To compare the datas and maybe to create a new requestfile\n"
    "\n"
    " QUILLMAR OUT\n\n";

// Raw file helpers (bytes exactly, no line-end conversion).
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);  // "" when missing
bool fileExists(const std::string& path);
void makeDir(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> listDir(const std::string& path);
// "\n" as CR LF, for expected file contents.
std::string crlf(const std::string& text);

// Captures standard output and standard error, each apart and both in
// order.
class CaptureSink final : public StreamSink {
 public:
  void write(Stream stream, std::string_view text) override;
  std::string out, err, both;
};

// A clock that stands still until the run waits: a wait passes at once,
// moves the time on and calls `onWait` (with the milliseconds waited so
// far), so a test can change the files "meanwhile".
class FixedClock final : public Clock {
 public:
  LocalTime time{2026, 12, 16, 9, 5, 7, 3};  // Wed Dec 16 09:05:07 2026
  std::int64_t epoch = 1797411907;           // the same moment in UTC
  int waited = 0;                            // milliseconds
  std::function<void(int waited)> onWait;
  LocalTime now() override { return time; }
  std::int64_t secondsSinceEpoch() override { return epoch + waited / 1000; }
  void wait(int milliseconds) override {
    waited += milliseconds;
    if (onWait) onWait(waited);
  }
};

// The real file system, with chosen operations made to fail, the N-th
// call of one kind made to fail, or the process ended at the N-th call
// that changes something.
class FaultyFileSystem final : public FileSystem {
 public:
  enum class Op {
    OpenRead, OpenAppend, CreateUnique, Read, Write, Sync, Close,
    Length, ModificationTime, SetModificationTime, Remove, Rename,
    ListDirectory, SyncDirectory, SetGroup, SetMode, Access, Identity,
    ReadLink, EntryInfo, MakeDirectory, Lock
  };
  // Kinds of calls, counted for failing the N-th one.
  enum class Call {
    Open,         // open in any mode, createUnique, tryLock
    Read,
    List,
    Write,
    Sync,         // sync, syncDirectory
    Close,
    Rename,
    Remove,
    SetTime,
    Query,        // length, modificationTime, access, identity, readLink,
                  // entryInfo
    Permissions,  // setGroup, setMode
  };
  static constexpr Call kCalls[] = {
      Call::Open,   Call::Read,    Call::List,   Call::Write,
      Call::Sync,   Call::Close,   Call::Rename, Call::Remove,
      Call::SetTime, Call::Query,  Call::Permissions};
  static const char* callName(Call call);
  // The exit status of a process ended by `exitAtMutation`.
  static constexpr int kCrashStatus = 86;

  std::set<Op> failing;
  // Only paths containing this text fail (all paths when empty). A
  // temporary file's calls also count as calls on the file being replaced:
  // the last one in the same directory whose permissions were looked up
  // (access), as the atomic writer does right before it makes one.
  std::string failingPathPart;
  // The errno of every made-up failure.
  int injectedError = EIO;
  // When set: the call of this kind whose number (from 1) is given fails.
  std::optional<std::pair<Call, int>> failCall;
  // When above 0: the process ends (_exit) at this call that changes
  // something, before the call is made.
  int exitAtMutation = 0;
  // False: flushes succeed without waiting for the disk (an ended process
  // loses nothing that was written; only a power cut would).
  bool flushToDisk = true;
  // Calls made so far, by kind, and calls that change something.
  std::map<Call, int> calls;
  int mutations = 0;
  // Paths opened for writing, appending or created, in order.
  std::vector<std::string> written;
  // Directories listed, in order.
  std::vector<std::string> listed;
  // Directories flushed, in order.
  std::vector<std::string> flushedDirectories;

  FileKind kind(const std::string& path) override;
  bool listDirectory(const std::string& dir,
                     std::vector<DirEntry>& entries) override;
  FileHandle open(const std::string& path, OpenMode mode) override;
  FileHandle createUnique(const std::string& prefix,
                          std::string& createdPath) override;
  bool entryInfo(const std::string& path, EntryInfo& info) override;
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

 private:
  // Counts the call; true (errno set) when it is to fail.
  bool fails(Call call, Op op, const std::string& path, bool mutating);
  bool failsHandle(Call call, Op op, FileHandle file, bool mutating);
  PosixFileSystem real_;
  // The path each open handle's calls are matched against.
  std::map<FileHandle, std::string> paths_;
  std::string lastAccessed_;
};

// A session on real temporary directories: program directory "prog/",
// inbound "in/", outbound "out/", transfer "xfer/", created empty, with
// settings pointing at them and no log. Streams are captured; the console
// draws nowhere.
struct SessionFixture {
  explicit SessionFixture(FileSystem* fs = nullptr);
  TempDir dir;
  PosixFileSystem realFs;
  FileSystem& fs;
  CaptureSink streams;
  Console console{streams};
  FixedClock clock;
  Session session;
  std::string prog, in, out, xfer;
  // Enables the log at `level` in prog/LOG.TXT; returns its path.
  std::string enableLog(LogLevel level);
};

}  // namespace quillmar::testing
