/*
 * Guards a run with two checks: a lock file that lets one run at a time work on the files, and a
 * test of file owners for runs as root. takeRunLock opens the file, tries the lock until the wait
 * is used up, then writes the process id; the open handle in RunLock carries the lock until
 * releaseRunLock closes it. findForeignFiles gathers paths and compares their owners with the
 * running user, and refuseForeignFiles turns its findings into messages and a Result. Error codes
 * are saved before further calls can change errno.
 */
#include "session/run_guard.h"

#include <algorithm>
#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "session/session.h"

namespace quillmar {
namespace {

constexpr const char* kLockName = "QUILLMAR.LCK";
constexpr int kWaitStep = 1000;  // milliseconds between two tries
// The process id is written in a field of this width, so a shorter id
// never leaves a part of a longer one behind.
constexpr std::size_t kPidField = 10;

// Takes the error as a number, since writing to the console may change errno before the reason is
// printed. lock.path must be set by then.
Result lockFailed(Session& s, const RunLock& lock, const char* message,
                  int error) {
  s.console.write(Stream::Err, std::string("\n") + message + "\n");
  explainFailure(s, lock.path, reasonText(error));
  return Result::Failed;
}

// The process id the lock file names; "unknown" when it cannot be read.
std::string holderOf(Session& s, const std::string& path) {
  const FileHandle f = s.fs.open(path, OpenMode::Read);
  if (f == kNoFile) return "unknown";
  char buffer[32];
  const std::int64_t n = s.fs.read(f, buffer, sizeof buffer);
  s.fs.close(f);
  std::string pid;
  // Skips leading spaces, takes the digits and stops at the first other character, so the padding
  // behind the id is ignored: "4321      " gives "4321". An empty or failed read leaves the loop
  // unentered and gives "unknown".
  for (std::int64_t i = 0; i < n; ++i) {
    const char c = buffer[i];
    if (c >= '0' && c <= '9') {
      pid += c;
    } else if (!pid.empty() || c != ' ') {
      break;
    }
  }
  return pid.empty() ? std::string("unknown") : pid;
}

// A missing file is no failure: the result is true with `exists` false, and `owner` then means
// nothing. False leaves errno for the caller to report.
bool ownerOf(Session& s, const std::string& path, bool& exists,
             std::uint32_t& owner) {
  FileAccess access;
  exists = s.fs.access(path, access);
  if (!exists && errno != ENOENT) return false;
  owner = access.owner;
  return true;
}

}  // namespace

std::string besidePendingFile(Session& s, const char* fileName) {
  std::string dir, name;
  // A link that would not be followed for a rewrite is not followed here
  // either: the file then lies beside the link.
  splitPath(replacementTarget(s.fs, s.paths.pendingPath, Links::Follow)
                .value_or(s.paths.pendingPath),
            dir, name);
  return dir + fileName;
}

std::string runLockPath(Session& s) { return besidePendingFile(s, kLockName); }

Result takeRunLock(Session& s, RunLock& lock) {
  lock.path = runLockPath(s);
  // Cleared so that an open that fails without setting errno does not report an older error.
  errno = 0;
  lock.handle = s.fs.open(lock.path, OpenMode::Lock);
  if (lock.handle == kNoFile) {
    return lockFailed(s, lock, "Unable to open the lock file", errno);
  }
  // Seconds to milliseconds. A busyWait of 3 gives 3000 and so four tries, at 0, 1, 2 and 3
  // seconds; 0 gives a single try.
  int waitLeft = s.settings.busyWait * 1000;
  while (!s.fs.tryLock(lock.handle)) {
    // Saved at once, because releasing the lock closes the file and may change errno.
    const int error = errno;
    // Only these two mean that another holder has the lock; with any other error waiting would not
    // help.
    if (error != EWOULDBLOCK && error != EAGAIN) {
      releaseRunLock(s, lock);
      return lockFailed(s, lock, "Unable to lock the lock file", error);
    }
    if (waitLeft <= 0) {
      s.console.write(Stream::Err,
                      "quillmar: " + lock.path + ": another run (process " +
                          holderOf(s, lock.path) +
                          ") is working on these files\n");
      releaseRunLock(s, lock);
      return Result::Failed;
    }
    const int step = std::min(waitLeft, kWaitStep);
    s.clock.wait(step);
    waitLeft -= step;
  }
  // Written only once the lock is held, so a run that is still waiting cannot overwrite the
  // holder's id.
  std::string pid = std::to_string(processId());
  // Pads but never cuts: "4321" gets six spaces, while an id longer than the field keeps all its
  // digits because of the max.
  pid.resize(std::max(pid.size(), kPidField), ' ');
  if (!s.fs.write(lock.handle, pid + "\n")) {
    const int error = errno;
    releaseRunLock(s, lock);
    return lockFailed(s, lock, "Unable to write the lock file", error);
  }
  return Result::Ok;
}

void releaseRunLock(Session& s, RunLock& lock) {
  if (lock.handle != kNoFile) s.fs.close(lock.handle);
  // With the handle reset, a second release does nothing.
  lock.handle = kNoFile;
}

bool findForeignFiles(Session& s, std::vector<ForeignFile>& found,
                      std::string& failedPath) {
  found.clear();
  const std::uint32_t user = s.fs.userId();
  // For other users the list stays empty and no owner is looked up.
  if (user != 0) return true;
  // The outbound directory, and with binkd's table every domain's.
  std::vector<std::string> outbounds{s.settings.outboundDir};
  if (!s.settings.binkdConfigPath.empty()) {
    for (const Domain& d : s.settings.binkd.domains) {
      // Domains that are an alias for another are passed over.
      if (d.aliasFor.empty()) outbounds.push_back(d.parentDir + d.baseName);
    }
  }
  std::vector<std::string> paths;
  for (std::string outbound : outbounds) {
    // One separator at the end is dropped, so that a directory spelled with and without it counts
    // once even when it cannot be resolved. The size check keeps the root directory "/" whole.
    if (outbound.size() > 1 && outbound.back() == kSeparator) outbound.pop_back();
    const std::string path = resolvePath(s.fs, outbound).value_or(outbound);
    // Several domains may share a directory; it is to be reported once.
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
      paths.push_back(path);
    }
  }
  paths.insert(paths.end(),
               {s.paths.pendingPath, s.paths.counterPath, runLockPath(s)});
  for (const std::string& path : paths) {
    bool exists = false;
    std::uint32_t owner = 0;
    if (!ownerOf(s, path, exists, owner)) {
      // Returns with no further call, so errno still belongs to this path.
      failedPath = path;
      return false;
    }
    // The owner counts only for a path that exists; a missing one is passed over.
    if (exists && owner != user) found.push_back({path, userName(owner)});
  }
  return true;
}

std::string foreignFileText(const ForeignFile& file, const char* pass) {
  return file.path + " belongs to " + file.user + "; run quillmar as " +
         file.user + " (runuser -u " + file.user + " -- quillmar " + pass + ")";
}

Result refuseForeignFiles(Session& s, const char* pass) {
  std::vector<ForeignFile> found;
  std::string failedPath;
  if (!findForeignFiles(s, found, failedPath)) {
    // Kept before the console write, which may change errno.
    const int error = errno;
    s.console.write(Stream::Err, "\nUnable to tell who owns the node's files\n");
    explainFailure(s, failedPath, reasonText(error));
    return Result::Failed;
  }
  // Every foreign file is named before the run is refused, not just the first.
  for (const ForeignFile& file : found) {
    s.console.write(Stream::Err, "quillmar: " + foreignFileText(file, pass) + "\n");
  }
  return found.empty() ? Result::Ok : Result::Failed;
}

}  // namespace quillmar
