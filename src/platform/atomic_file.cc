#include "platform/atomic_file.h"

#include <cerrno>
#include <vector>

#include "platform/paths.h"

namespace quillmar {
namespace {

// The most links followed in a row, as the system allows.
constexpr int kMaxLinks = 40;
constexpr std::size_t kUniqueChars = 6;

bool isLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// The file a write to `path` lands in: `path` itself, or the end of the
// chain of symbolic links it starts (Follow). False, with errno set, on a
// link that Refuse forbids or a link that cannot be read.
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
    std::string dir, name;
    splitPath(path, dir, name);
    path = text.front() == kSeparator ? text : dir + text;
  }
  target = path;
  return true;
}

// Removes what a crash left of an earlier replacement of the same file.
bool removeLeftovers(FileSystem& fs, const std::string& dir,
                     const std::string& name) {
  std::vector<DirEntry> entries;
  if (!fs.listDirectory(dir, entries)) return false;
  const int error = errno;
  for (const DirEntry& e : entries) {
    // One that cannot be removed only stays in the way of nothing.
    if (isTemporaryFor(e.name, name)) fs.remove(dir + e.name);
  }
  errno = error;
  return true;
}

}  // namespace

bool isTemporaryFor(std::string_view name, std::string_view fileName) {
  const std::size_t prefix = fileName.size() + 2;
  if (name.size() != prefix + kUniqueChars || name[0] != '.' ||
      name.substr(1, fileName.size()) != fileName || name[prefix - 1] != '.') {
    return false;
  }
  for (char c : name.substr(prefix)) {
    if (!isLetterOrDigit(c)) return false;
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

bool beginReplacement(FileSystem& fs, const std::string& path, Links links,
                      Replacement& r) {
  r = Replacement{};
  const std::optional<std::string> target = replacementTarget(fs, path, links);
  if (!target) return false;
  r.path = *target;
  FileAccess access;
  if (fs.access(r.path, access)) {
    r.replaced = access;
  } else if (errno != ENOENT) {
    return false;
  }
  std::string name;
  splitPath(r.path, r.directory, name);
  if (!removeLeftovers(fs, r.directory, name)) return false;
  r.handle = fs.createUnique(r.directory + "." + name + ".", r.temporary);
  return r.handle != kNoFile;
}

bool commitReplacement(FileSystem& fs, Replacement& r) {
  bool ok;
  if (r.replaced) {
    // The group first: changing it can clear the set-group-id bit. A group
    // the process may not give, or one a user namespace does not map, is
    // no reason to keep the old content.
    ok = fs.setGroup(r.handle, r.replaced->group) || errno == EPERM ||
         errno == EINVAL;
    ok = ok && fs.setMode(r.handle, r.replaced->mode);
  } else {
    ok = fs.setMode(r.handle, 0666 & ~fs.creationMask());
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
  if (!fs.rename(r.temporary, r.path)) {
    abandonReplacement(fs, r);
    return false;
  }
  r.temporary.clear();
  return fs.syncDirectory(r.directory);
}

void abandonReplacement(FileSystem& fs, Replacement& r) {
  const int error = errno;
  if (r.handle != kNoFile) fs.close(r.handle);
  r.handle = kNoFile;
  if (!r.temporary.empty()) fs.remove(r.temporary);
  r.temporary.clear();
  errno = error;
}

bool replaceFile(FileSystem& fs, const std::string& path,
                 std::string_view bytes, Links links) {
  Replacement r;
  if (!beginReplacement(fs, path, links, r)) return false;
  if (!fs.write(r.handle, bytes)) {
    abandonReplacement(fs, r);
    return false;
  }
  return commitReplacement(fs, r);
}

}  // namespace quillmar
