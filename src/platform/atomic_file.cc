#include "platform/atomic_file.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/paths.h"
#include "platform/signal_cleanup.h"

namespace quillmar {
namespace {

// The most links followed in a row, as the system allows.
constexpr int kMaxLinks = 40;
constexpr std::string_view kTemporaryPrefix = ".quillmar-";
constexpr std::size_t kRandomLetters = 12;
// A temporary file younger than this may belong to a run still at work.
constexpr std::int64_t kLeftoverAgeSeconds = 60 * 60;
constexpr std::uint32_t kRoot = 0;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when nobody but the running user or root can have made or changed
// the symbolic link `path`: the link and the directory holding it belong
// to one of them, and neither a group nor others may write the directory.
// False, with errno set (ELOOP for a link not to be trusted), otherwise.
bool trustedLink(FileSystem& fs, const std::string& path) {
  std::string dir, name;
  splitPath(path, dir, name);
  EntryInfo link, directory;
  if (!fs.entryInfo(path, link) || !fs.entryInfo(dir + ".", directory)) {
    return false;
  }
  const std::uint32_t user = fs.userId();
  auto trusted = [user](std::uint32_t owner) {
    return owner == user || owner == kRoot;
  };
  if (trusted(link.owner) && trusted(directory.owner) &&
      (directory.mode & 022) == 0) {
    return true;
  }
  errno = ELOOP;
  return false;
}

// The file a write to `path` lands in: `path` itself, or the end of the
// chain of symbolic links it starts (Follow). False, with errno set, on a
// link that the rules of `links` refuse or a link that cannot be read.
bool fileToReplace(FileSystem& fs, std::string path, Links links,
                   std::string& target) {
  for (int followed = 0;; ++followed) {
    std::string text;
    if (!fs.readLink(path, text)) {
      // No link, or nothing there yet: the file to write is `path`. A
      // directory missing on the way is reported when the file is made.
      if (errno == EINVAL || errno == ENOENT || errno == ENOTDIR) break;
      return false;
    }
    if (links == Links::Refuse || followed == kMaxLinks || text.empty()) {
      errno = text.empty() ? ENOENT : ELOOP;
      return false;
    }
    if (!trustedLink(fs, path)) return false;
    std::string dir, name;
    splitPath(path, dir, name);
    path = text.front() == kSeparator ? text : dir + text;
  }
  target = path;
  return true;
}

std::int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool isTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kRandomLetters ||
      name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) {
    return false;
  }
  for (char c : name.substr(kTemporaryPrefix.size())) {
    if (!isLetter(c)) return false;
  }
  return true;
}

std::optional<std::string> replacementTarget(FileSystem& fs,
                                             const std::string& path,
                                             Links links) {
  const std::optional<std::string> resolved = resolvePath(fs, path);
  std::string target;
  if (!resolved || !fileToReplace(fs, *resolved, links, target)) {
    return std::nullopt;
  }
  return target;
}

FileHandle createTemporaryFile(FileSystem& fs, const std::string& dir,
                               std::string& path) {
  return fs.createUnique(dir + std::string(kTemporaryPrefix), path);
}

bool removeLeftoverTemporaries(FileSystem& fs, const std::string& dir) {
  std::vector<DirEntry> entries;
  if (!fs.listDirectory(dir, entries)) return false;
  const int error = errno;
  const std::int64_t now = secondsNow();
  const std::uint32_t user = fs.userId();
  for (const DirEntry& e : entries) {
    if (!isTemporaryName(e.name)) continue;
    const std::string path = dir + e.name;
    EntryInfo info;
    // One that cannot be looked at or removed only stays in the way of
    // nothing.
    if (fs.entryInfo(path, info) && info.isRegular && info.owner == user &&
        now - info.modified.seconds > kLeftoverAgeSeconds) {
      fs.remove(path);
    }
  }
  errno = error;
  return true;
}

namespace {

// Finds the file to replace, exactly as `path` names it, and what it
// allows; with `cleanUp`, removes the leftovers of crashed runs beside it.
bool begin(FileSystem& fs, const std::string& path, Links links, bool cleanUp,
           Replacement& r) {
  r = Replacement{};
  r.newFileMode = links == Links::Follow ? 0640 : 0666;
  if (!fileToReplace(fs, path, links, r.path)) return false;
  FileAccess access;
  if (fs.access(r.path, access)) {
    r.replaced = access;
  } else if (errno != ENOENT) {
    return false;
  }
  std::string name;
  splitPath(r.path, r.directory, name);
  if (cleanUp && !removeLeftoverTemporaries(fs, r.directory)) return false;
  // A signal that ends the run removes the temporary file; one the table
  // has no room for is left to the leftover rule.
  SignalHold hold;
  r.handle = createTemporaryFile(fs, r.directory, r.temporary);
  if (r.handle == kNoFile) return false;
  const int error = errno;
  registerCleanupPath(r.temporary);
  errno = error;
  return true;
}

// Renames or swaps the temporary file into place (`step`); once it has
// a name of its own, a signal no longer removes what stands under the
// temporary name.
template <typename Step>
bool placeTemporary(Replacement& r, Step step) {
  SignalHold hold;
  const bool placed = step();
  if (placed) unregisterCleanupPath(r.temporary);
  return placed;
}

}  // namespace

bool beginReplacement(FileSystem& fs, const std::string& path, Links links,
                      Replacement& r) {
  r = Replacement{};
  const std::optional<std::string> resolved = resolvePath(fs, path);
  return resolved && begin(fs, *resolved, links, true, r);
}

bool beginExactReplacement(FileSystem& fs, const std::string& path,
                           Links links, Replacement& r) {
  return begin(fs, path, links, false, r);
}

bool commitReplacement(FileSystem& fs, Replacement& r) {
  bool ok;
  if (r.replaced) {
    // The group first: changing it can clear the set-group-id bit. A group
    // the process may not give, or one a user namespace does not map, is
    // no reason to keep the old content.
    ok = fs.setGroup(r.handle, r.replaced->group) || errno == EPERM ||
         errno == EINVAL;
    ok = ok && fs.setMode(r.handle, r.replaced->mode & ~r.withheldBits);
  } else {
    ok = fs.setMode(r.handle, r.newFileMode & ~fs.creationMask());
  }
  ok = ok && fs.sync(r.handle);
  if (!ok) {
    abandonReplacement(fs, r);
    return false;
  }
  const FileHandle handle = r.handle;
  r.handle = kNoFile;
  if (!fs.close(handle)) {
    abandonReplacement(fs, r);
    return false;
  }
  if (r.modificationTime) {
    const int error = errno;
    fs.setModificationTime(r.temporary, *r.modificationTime);
    errno = error;
  }
  if (r.keepReplaced && !r.noReplace) {
    // The replaced file, now under the temporary name, is the caller's.
    if (placeTemporary(r, [&] { return fs.exchange(r.temporary, r.path); })) {
      return !r.flushDirectory || fs.syncDirectory(r.directory);
    }
    if (errno != EINVAL && errno != ENOENT) {
      abandonReplacement(fs, r);
      return false;
    }
  }
  const bool renamed = placeTemporary(r, [&] {
    return r.noReplace ? fs.renameNoReplace(r.temporary, r.path)
                       : fs.rename(r.temporary, r.path);
  });
  if (!renamed) {
    abandonReplacement(fs, r);
    return false;
  }
  r.temporary.clear();
  return !r.flushDirectory || fs.syncDirectory(r.directory);
}

void abandonReplacement(FileSystem& fs, Replacement& r) {
  const int error = errno;
  if (r.handle != kNoFile) fs.close(r.handle);
  r.handle = kNoFile;
  if (!r.temporary.empty()) {
    SignalHold hold;
    fs.remove(r.temporary);
    unregisterCleanupPath(r.temporary);
  }
  r.temporary.clear();
  errno = error;
}

bool replaceFile(FileSystem& fs, const std::string& path,
                 std::string_view bytes, Links links, std::uint32_t withheld) {
  Replacement r;
  if (!beginReplacement(fs, path, links, r)) return false;
  r.withheldBits = withheld;
  if (!fs.write(r.handle, bytes)) {
    abandonReplacement(fs, r);
    return false;
  }
  return commitReplacement(fs, r);
}

}  // namespace quillmar
