#include "platform/write_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmar {
namespace {

// Asks with the effective user and groups, as an open would be checked.
// A read-only file system answers EROFS.
bool allowed(const std::string& path, int what) {
  return ::faccessat(AT_FDCWD, path.c_str(), what, AT_EACCESS) == 0;
}

// What `path` is. False (errno set) when it names nothing usable; a name
// with a NUL byte or an empty name names nothing.
bool statOf(const std::string& path, struct stat& st) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return false;
  }
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

namespace {

// True when `path` ("" is the current directory) is a directory that
// allows the running user `access`.
bool directoryAllows(const std::string& path, int access) {
  const std::string where = path.empty() ? std::string(".") : path;
  struct stat st {};
  if (!statOf(where, st)) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return allowed(where, access);
}

}  // namespace

bool canWriteInDirectory(const std::string& path) {
  // Entries are made and removed through a directory the user can both
  // write and search.
  return directoryAllows(path, W_OK | X_OK);
}

bool canListDirectory(const std::string& path) {
  return directoryAllows(path, R_OK | X_OK);
}

bool canWriteFile(const std::string& path) {
  struct stat st {};
  if (!statOf(path, st)) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return allowed(path, W_OK);
}

}  // namespace quillmar
