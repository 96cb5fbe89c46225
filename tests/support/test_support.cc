/*
 * Supplies the scratch directories, raw file helpers, output capture and fault-injecting file
 * system that tests run sessions on. SessionFixture lays out a temporary directory tree and points
 * a session at it, using either the real file system or one the caller passes in. FaultyFileSystem
 * sits in front of the real one: its operations, apart from a few plain queries, go through one
 * gate that counts the call, may end the process or report a made-up failure, and otherwise lets
 * the real call run. Calls on an open handle are matched by a path remembered when the handle was
 * opened, so open and close keep that table in step.
 */
#include "test_support.h"

#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillmar::testing {

// An unset and an empty TMPDIR both fall back to /tmp.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") +
                        "/quillmar-test-XXXXXX";
  // mkdtemp writes the chosen name over the XXXXXX in the string's own buffer, so path_ can be
  // taken from pattern afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may take away permissions; give them back so everything goes.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied,
           ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator descends into a directory only when it is incremented, so restoring access here
    // first lets the walk enter one that a test had closed.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  // A failed open leaves the stream in a failed state, so this one check covers it too.
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  // When nothing can be copied, this sets the fail bit on s, but str() still returns "".
  s << f.rdbuf();
  return s.str();
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void makeDir(const std::string& path) {
  std::filesystem::create_directories(path);
}

// A directory that cannot be opened gives an empty list. Sorting is needed because the iteration
// order is unspecified, and tests compare one listing with another.
std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(path, ignored)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each "\n" gains a CR whatever precedes it, so "a\n" becomes "a\r\n", but "a\r\n" would become
// "a\r\r\n".
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void CaptureSink::write(Stream stream, std::string_view text) {
  (stream == Stream::Out ? out : err).append(text);
  both.append(text);
}

const char* FaultyFileSystem::callName(Call call) {
  switch (call) {
    case Call::Open: return "open";
    case Call::Read: return "read";
    case Call::List: return "list";
    case Call::Write: return "write";
    case Call::Sync: return "sync";
    case Call::Close: return "close";
    case Call::Rename: return "rename";
    case Call::Remove: return "remove";
    case Call::SetTime: return "set-time";
    case Call::Query: return "query";
    case Call::Permissions: return "permissions";
  }
  return "?";
}

// Call numbers start at 1 and include calls that fail. With failCall {Write, 2}, the first write
// passes, the second fails and the third passes again, whatever the path; an Op in `failing` fails
// every time its path matches.
bool FaultyFileSystem::fails(Call call, Op op, const std::string& path,
                             bool mutating) {
  // The count is at least 1 when compared, so an exitAtMutation of 0 never matches. _exit runs no
  // destructors and flushes no stream buffers, much as in a crash.
  if (mutating && ++mutations == exitAtMutation) ::_exit(kCrashStatus);
  const int number = ++calls[call];
  const bool fail =
      (failCall && failCall->first == call && failCall->second == number) ||
      (failing.count(op) != 0 &&
       (failingPathPart.empty() ||
        path.find(failingPathPart) != std::string::npos));
  if (fail) errno = injectedError;
  return fail;
}

// A handle missing from paths_ is matched as an empty path, so a non-empty failingPathPart does
// not select it.
bool FaultyFileSystem::failsHandle(Call call, Op op, FileHandle file,
                                   bool mutating) {
  auto it = paths_.find(file);
  return fails(call, op, it == paths_.end() ? std::string() : it->second,
               mutating);
}

// Passed straight on without being counted, so it can be neither failed nor numbered; userId and
// creationMask work the same way.
FileKind FaultyFileSystem::kind(const std::string& path) {
  return real_.kind(path);
}

bool FaultyFileSystem::listDirectory(const std::string& dir,
                                     std::vector<DirEntry>& entries) {
  // Recorded before the failure check, so failed attempts are listed too, unlike `written`, which
  // gets successful opens only.
  listed.push_back(dir);
  if (fails(Call::List, Op::ListDirectory, dir, false)) return false;
  return real_.listDirectory(dir, entries);
}

FileHandle FaultyFileSystem::open(const std::string& path, OpenMode mode) {
  const Op op = mode == OpenMode::Read ? Op::OpenRead : Op::OpenAppend;
  if (fails(Call::Open, op, path, mode != OpenMode::Read)) return kNoFile;
  FileHandle f = real_.open(path, mode);
  if (f != kNoFile) {
    paths_[f] = path;
    if (mode != OpenMode::Read) written.push_back(path);
  }
  return f;
}

FileHandle FaultyFileSystem::createUnique(const std::string& prefix,
                                          std::string& createdPath) {
  std::string dir, name, accessedDir;
  splitPath(prefix, dir, name);
  splitPath(lastAccessed_, accessedDir, name);
  // After access("/t/A.CNT"), a prefix "/t/B" is matched as "/t/B /t/A.CNT", so a failingPathPart
  // of "A.CNT" selects the temporary file as well.
  const std::string matched =
      dir == accessedDir ? prefix + " " + lastAccessed_ : prefix;
  if (fails(Call::Open, Op::CreateUnique, matched, true)) return kNoFile;
  FileHandle f = real_.createUnique(prefix, createdPath);
  if (f != kNoFile) {
    // The joined text is only for matching later calls on the handle and is not a usable path;
    // `written` gets the plain one.
    paths_[f] = dir == accessedDir ? createdPath + " " + lastAccessed_
                                   : createdPath;
    written.push_back(createdPath);
  }
  return f;
}

bool FaultyFileSystem::entryInfo(const std::string& path, EntryInfo& info) {
  if (fails(Call::Query, Op::EntryInfo, path, false)) return false;
  return real_.entryInfo(path, info);
}

std::uint32_t FaultyFileSystem::userId() { return real_.userId(); }

std::int64_t FaultyFileSystem::read(FileHandle file, char* buffer,
                                    std::size_t size) {
  if (failsHandle(Call::Read, Op::Read, file, false)) return -1;
  return real_.read(file, buffer, size);
}

bool FaultyFileSystem::write(FileHandle file, std::string_view data) {
  if (failsHandle(Call::Write, Op::Write, file, true)) return false;
  return real_.write(file, data);
}

bool FaultyFileSystem::sync(FileHandle file) {
  if (failsHandle(Call::Sync, Op::Sync, file, true)) return false;
  // With flushToDisk false the call has still been counted and could have been failed above; only
  // the real flush is skipped.
  return !flushToDisk || real_.sync(file);
}

bool FaultyFileSystem::tryLock(FileHandle file) {
  if (failsHandle(Call::Open, Op::Lock, file, false)) return false;
  return real_.tryLock(file);
}

bool FaultyFileSystem::close(FileHandle file) {
  // The path must be looked up before the entry is erased. The real close runs even when a failure
  // is injected, so the descriptor does not leak, and errno is set again because that close may
  // have changed it.
  const bool fail = failsHandle(Call::Close, Op::Close, file, true);
  paths_.erase(file);
  const bool ok = real_.close(file);
  if (fail) errno = injectedError;
  return ok && !fail;
}

bool FaultyFileSystem::length(FileHandle file, std::uint64_t& bytes) {
  if (failsHandle(Call::Query, Op::Length, file, false)) return false;
  return real_.length(file, bytes);
}

bool FaultyFileSystem::modificationTime(FileHandle file, FileTime& time) {
  if (failsHandle(Call::Query, Op::ModificationTime, file, false)) return false;
  return real_.modificationTime(file, time);
}

bool FaultyFileSystem::access(const std::string& path, FileAccess& access) {
  // Set before the failure check, so even a failed lookup decides which file a following
  // createUnique is tied to.
  lastAccessed_ = path;
  if (fails(Call::Query, Op::Access, path, false)) return false;
  return real_.access(path, access);
}

bool FaultyFileSystem::setGroup(FileHandle file, std::uint32_t group) {
  if (failsHandle(Call::Permissions, Op::SetGroup, file, true)) return false;
  return real_.setGroup(file, group);
}

bool FaultyFileSystem::setMode(FileHandle file, std::uint32_t mode) {
  if (failsHandle(Call::Permissions, Op::SetMode, file, true)) return false;
  return real_.setMode(file, mode);
}

std::uint32_t FaultyFileSystem::creationMask() { return real_.creationMask(); }

bool FaultyFileSystem::setModificationTime(const std::string& path,
                                           FileTime time) {
  if (fails(Call::SetTime, Op::SetModificationTime, path, true)) return false;
  return real_.setModificationTime(path, time);
}

bool FaultyFileSystem::identity(const std::string& path, FileId& id) {
  if (fails(Call::Query, Op::Identity, path, false)) return false;
  return real_.identity(path, id);
}

bool FaultyFileSystem::readLink(const std::string& path, std::string& target) {
  if (fails(Call::Query, Op::ReadLink, path, false)) return false;
  return real_.readLink(path, target);
}

bool FaultyFileSystem::remove(const std::string& path) {
  if (fails(Call::Remove, Op::Remove, path, true)) return false;
  return real_.remove(path);
}

// Matched on the destination, not the source. renameNoReplace and exchange share the same Op and
// counter, so an exchange after one rename is Rename call number 2.
bool FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  if (fails(Call::Rename, Op::Rename, to, true)) return false;
  return real_.rename(from, to);
}

bool FaultyFileSystem::renameNoReplace(const std::string& from,
                                       const std::string& to) {
  if (fails(Call::Rename, Op::Rename, to, true)) return false;
  return real_.renameNoReplace(from, to);
}

bool FaultyFileSystem::exchange(const std::string& a, const std::string& b) {
  if (fails(Call::Rename, Op::Rename, b, true)) return false;
  return real_.exchange(a, b);
}

bool FaultyFileSystem::touch(const std::string& path) {
  if (fails(Call::SetTime, Op::SetModificationTime, path, true)) return false;
  return real_.touch(path);
}

// Counted as an Open call, so creating a directory moves the number that failCall needs for a
// later open.
bool FaultyFileSystem::makeDirectory(const std::string& path) {
  if (fails(Call::Open, Op::MakeDirectory, path, true)) return false;
  return real_.makeDirectory(path);
}

bool FaultyFileSystem::syncDirectory(const std::string& dir) {
  if (fails(Call::Sync, Op::SyncDirectory, dir, true)) return false;
  // Recorded even when flushToDisk is false, but not when the flush was made to fail.
  flushedDirectories.push_back(dir);
  return !flushToDisk || real_.syncDirectory(dir);
}

// An injected file system is held by reference and must outlive the fixture. Members initialize in
// declaration order, so session exists before prog, in, out and xfer, and its paths are filled in
// the body.
SessionFixture::SessionFixture(FileSystem* injected)
    : fs(injected ? *injected : realFs),
      session{fs, console, clock, {}},
      prog(dir / "prog/"),
      in(dir / "in/"),
      out(dir / "out/"),
      xfer(dir / "xfer/") {
  // These directories are made directly, not through fs, so an injected file system's counters
  // start untouched.
  for (const std::string& d : {prog, in, out, xfer}) makeDir(d);
  session.paths = {prog + "QUILLMAR.CFG", prog + "QUILLMAR.TMP",
                   prog + "QUILLMAR.EXC", prog + "QUILLMAR.CNT"};
  session.settings.inboundDir = in;
  session.settings.outboundDir = out;
  // Request files named directly by a test are in the outbound.
  session.currentDir = OutboundDir{out};
  session.settings.transferDir = xfer;
}

// Changes settings only and creates no file here, so call it before the run that should be logged.
std::string SessionFixture::enableLog(LogLevel level) {
  session.settings.logEnabled = true;
  session.settings.logLevel = level;
  session.settings.logFile = prog + "LOG.TXT";
  return session.settings.logFile;
}

}  // namespace quillmar::testing
