/*
 * Files live as shared nodes in a map keyed by normalized path, directories as a set of such
 * paths, and an open handle holds its node directly with a position of its own. Path calls go
 * through normal() before they look anything up, and handle calls go through handle(), so renaming
 * or removing a path leaves a file that is already open usable. Calls that can fail are counted by
 * failsNow(), and the chosen one fails without doing its work, except that close() still releases
 * the handle. Times, inode numbers and unique names come from counters, so the same sequence of
 * calls gives the same result on each run.
 */
#include "memory_file_system.h"

#include <cerrno>
#include <cstring>

namespace quillmar::fuzzing {

bool MemoryFileSystem::failsNow() {
  // The count goes up first, so failAt = 3 fails the third call and no later one, and failAt = 0
  // is never matched by a count that starts at 1.
  if (++calls == failAt) {
    errno = EIO;
    return true;
  }
  return false;
}

// Returns false so that a caller can set errno and leave in one statement; calls that return a
// handle add ", kNoFile" after it.
bool MemoryFileSystem::error(int code) {
  errno = code;
  return false;
}

std::string MemoryFileSystem::normal(const std::string& path) {
  // An empty result stands for an invalid path. It is never stored as a file or directory, so
  // lookups with it end in ENOENT without a check of their own.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    return std::string();
  }
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    const std::string part = path.substr(i, next - i);
    // ".." drops the part before it and does nothing at the root: "/a/./b//../c/" becomes "/a/c",
    // and "/.." becomes "/".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = next + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? std::string("/") : out;
}

// Expects a path from normal(): "/a/b" gives "/a", while "/a" and "/" both give "/".
std::string MemoryFileSystem::parent(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  return cut == 0 ? std::string("/") : path.substr(0, cut);
}

bool MemoryFileSystem::isDirectory(const std::string& p) const {
  return directories_.count(p) != 0;
}

MemoryFileSystem::Open* MemoryFileSystem::handle(FileHandle file) {
  auto it = open_.find(file);
  if (it == open_.end()) {
    errno = EBADF;
    return nullptr;
  }
  return &it->second;
}

void MemoryFileSystem::addDirectory(const std::string& path) {
  // Climbs towards the root and stops at the first directory already present. "/" is in the set
  // from the start, so the climb ends there at the latest.
  std::string p = normal(path);
  while (!p.empty() && directories_.insert(p).second) p = parent(p);
}

// Not counted by failsNow(), so preparing files, or creating one from inside open(), does not
// shift the number of the call that fails. An existing file gets a fresh node with a new inode;
// handles on the old node keep the old bytes. A path that names a directory is ignored.
void MemoryFileSystem::addFile(const std::string& path,
                               const std::string& bytes) {
  const std::string p = normal(path);
  if (p.empty() || p == "/" || isDirectory(p)) return;
  addDirectory(parent(p));
  auto node = std::make_shared<Node>();
  node->bytes = bytes;
  node->inode = nextInode_++;
  node->mtime = {clock_++, 0};
  files_[p] = node;
}

std::map<std::string, std::string> MemoryFileSystem::contents() const {
  std::map<std::string, std::string> out;
  for (const auto& [path, node] : files_) out[path] = node->bytes;
  return out;
}

// Cannot fail and is not counted. An empty path means the root here, as it does in listDirectory()
// and syncDirectory().
FileKind MemoryFileSystem::kind(const std::string& path) {
  const std::string p = normal(path.empty() ? "/" : path);
  if (files_.count(p)) return FileKind::Regular;
  if (isDirectory(p)) return FileKind::Directory;
  return FileKind::Missing;
}

bool MemoryFileSystem::listDirectory(const std::string& dir,
                                     std::vector<DirEntry>& entries) {
  if (failsNow()) return false;
  const std::string p = normal(dir.empty() ? "/" : dir);
  if (files_.count(p)) return error(ENOTDIR);
  if (!isDirectory(p)) return error(ENOENT);
  // The root already ends in "/"; adding another would give "//", which no stored path begins
  // with.
  const std::string prefix = p == "/" ? "/" : p + "/";
  // Direct children only: under the prefix "/n/", "/n/p" qualifies but "/n/p/x" does not, because
  // of its further slash. The length test keeps the root from listing itself.
  auto child = [&](const std::string& path) {
    return path.size() > prefix.size() &&
           path.compare(0, prefix.size(), prefix) == 0 &&
           path.find('/', prefix.size()) == std::string::npos;
  };
  // Entries are added after what the caller's vector already holds: files first, then directories,
  // each group in path order.
  for (const auto& [path, node] : files_) {
    if (child(path))
      entries.push_back({path.substr(prefix.size()), FileKind::Regular});
  }
  for (const std::string& path : directories_) {
    if (child(path))
      entries.push_back({path.substr(prefix.size()), FileKind::Directory});
  }
  return true;
}

FileHandle MemoryFileSystem::open(const std::string& path, OpenMode mode) {
  if (failsNow()) return kNoFile;
  const std::string p = normal(path);
  if (p.empty()) return error(ENOENT), kNoFile;
  if (isDirectory(p)) return error(EISDIR), kNoFile;
  // Must come before addFile(), which would create a missing parent instead of reporting it.
  if (!isDirectory(parent(p))) return error(ENOENT), kNoFile;
  auto it = files_.find(p);
  Open o;
  if (mode == OpenMode::Read) {
    if (it == files_.end()) return error(ENOENT), kNoFile;
    // The handle shares the node, not the path, so later writes through another handle are seen
    // here too.
    o.node = it->second;
  } else if (mode == OpenMode::CreateNew || mode == OpenMode::Lock) {
    // CreateNew refuses a file that exists, while Lock opens it with its content untouched. Both
    // create a missing one.
    if (it == files_.end()) {
      addFile(p, std::string());
      it = files_.find(p);
    } else if (mode == OpenMode::CreateNew) {
      return error(EEXIST), kNoFile;
    }
    o.node = it->second;
    o.writable = true;
  } else {
    if (it == files_.end()) {
      addFile(p, std::string());
      it = files_.find(p);
    }
    o.node = it->second;
    o.writable = true;
    o.append = true;
  }
  // Handle numbers only go up and are not reused, so a closed handle gives EBADF instead of
  // reaching a newer file.
  open_[nextHandle_] = o;
  return nextHandle_++;
}

FileHandle MemoryFileSystem::createUnique(const std::string& prefix,
                                          std::string& createdPath) {
  if (failsNow()) return kNoFile;
  static const char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t n = nextUnique_++;
    std::string name = prefix;
    for (int i = 0; i < 12; ++i) {
      // Writes the counter in base 52, lowest digit first: 0 gives twelve "a", 1 gives "b" and
      // eleven "a", 52 gives "ab" and ten "a". A name already taken costs one attempt, and the
      // next counter value is tried.
      name += kChars[n % 52];
      n /= 52;
    }
    const std::string p = normal(name);
    if (p.empty() || !isDirectory(parent(p))) return error(ENOENT), kNoFile;
    if (files_.count(p) || isDirectory(p)) continue;
    addFile(p, std::string());
    // Readable by the owner alone, as mkstemp makes its files, instead of the 0644 other new files
    // get.
    files_[p]->mode = 0600;
    Open o{files_[p], 0, true, false};
    open_[nextHandle_] = o;
    // The caller gets the name built on its own prefix, not the normalized form.
    createdPath = name;
    return nextHandle_++;
  }
  return error(EEXIST), kNoFile;
}

std::int64_t MemoryFileSystem::read(FileHandle file, char* buffer,
                                    std::size_t size) {
  if (failsNow()) return -1;
  Open* o = handle(file);
  if (o == nullptr) return -1;
  const std::string& bytes = o->node->bytes;
  // End of file is 0 and failure is -1. Leaving here also keeps the unsigned subtraction below
  // from wrapping.
  if (o->position >= bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(size, bytes.size() - o->position);
  std::memcpy(buffer, bytes.data() + o->position, n);
  o->position += n;
  return static_cast<std::int64_t>(n);
}

bool MemoryFileSystem::write(FileHandle file, std::string_view data) {
  if (failsNow()) return false;
  Open* o = handle(file);
  if (o == nullptr) return false;
  if (!o->writable) return error(EBADF);
  std::string& bytes = o->node->bytes;
  // An appending handle moves to the current end before each write, so it does not overwrite what
  // another handle added meanwhile.
  if (o->append) o->position = bytes.size();
  // Grown first so that the replace covers existing bytes only. Writing "XY" at position 2 of
  // "abcdef" gives "abXYef"; at position 5 the string first grows to 7 bytes and becomes
  // "abcdeXY".
  if (bytes.size() < o->position + data.size()) {
    bytes.resize(o->position + data.size());
  }
  bytes.replace(o->position, data.size(), data);
  o->position += data.size();
  o->node->mtime = {clock_++, 0};
  return true;
}

// Written bytes are in the node at once, so there is nothing to flush; only the handle is checked.
bool MemoryFileSystem::sync(FileHandle file) {
  if (failsNow()) return false;
  return handle(file) != nullptr;
}

bool MemoryFileSystem::tryLock(FileHandle file) {
  if (failsNow()) return false;
  return handle(file) != nullptr;
}

bool MemoryFileSystem::close(FileHandle file) {
  // Counted before the handle is released but acted on afterwards: a failing close still frees the
  // handle, and closing it again gives EBADF.
  const bool fail = failsNow();
  if (open_.erase(file) == 0) return error(EBADF);
  return fail ? error(EIO) : true;
}

bool MemoryFileSystem::length(FileHandle file, std::uint64_t& bytes) {
  if (failsNow()) return false;
  Open* o = handle(file);
  if (o == nullptr) return false;
  bytes = o->node->bytes.size();
  return true;
}

bool MemoryFileSystem::modificationTime(FileHandle file, FileTime& time) {
  if (failsNow()) return false;
  Open* o = handle(file);
  if (o == nullptr) return false;
  time = o->node->mtime;
  return true;
}

bool MemoryFileSystem::access(const std::string& path, FileAccess& access) {
  if (failsNow()) return false;
  const std::string p = normal(path);
  auto it = files_.find(p);
  if (it != files_.end()) {
    access = {it->second->mode, it->second->group};
    return true;
  }
  // Directories have no node, so their mode and group are fixed values.
  if (isDirectory(p)) {
    access = {0755, 100};
    return true;
  }
  return error(ENOENT);
}

bool MemoryFileSystem::entryInfo(const std::string& path, EntryInfo& info) {
  if (failsNow()) return false;
  const std::string p = normal(path);
  auto it = files_.find(p);
  if (it != files_.end()) {
    info = {false, true, it->second->mode, kUser, it->second->mtime,
            it->second->bytes.size()};
    return true;
  }
  if (isDirectory(p)) {
    info = {false, false, 0755, kUser, FileTime{}, 0, true};
    return true;
  }
  return error(ENOENT);
}

bool MemoryFileSystem::setGroup(FileHandle file, std::uint32_t group) {
  if (failsNow()) return false;
  Open* o = handle(file);
  if (o == nullptr) return false;
  o->node->group = group;
  return true;
}

bool MemoryFileSystem::setMode(FileHandle file, std::uint32_t mode) {
  if (failsNow()) return false;
  Open* o = handle(file);
  if (o == nullptr) return false;
  o->node->mode = mode;
  return true;
}

// Sets exactly the given time and leaves the clock alone; it works on files only, not directories.
bool MemoryFileSystem::setModificationTime(const std::string& path,
                                           FileTime time) {
  if (failsNow()) return false;
  auto it = files_.find(normal(path));
  if (it == files_.end()) return error(ENOENT);
  it->second->mtime = time;
  return true;
}

bool MemoryFileSystem::identity(const std::string& path, FileId& id) {
  if (failsNow()) return false;
  const std::string p = normal(path);
  auto it = files_.find(p);
  if (it != files_.end()) {
    // The inode belongs to the node, so it follows a file through rename() and exchange(). The
    // first number, 1 for files and 2 for directories, keeps the two kinds from ever comparing
    // equal.
    id = {1, it->second->inode};
    return true;
  }
  if (isDirectory(p)) {
    id = {2, std::hash<std::string>()(p)};
    return true;
  }
  return error(ENOENT);
}

bool MemoryFileSystem::readLink(const std::string& path, std::string& target) {
  (void)target;
  if (failsNow()) return false;
  const std::string p = normal(path);
  // POSIX readlink reports EINVAL for a path that exists but is no link.
  if (files_.count(p) || isDirectory(p)) return error(EINVAL);
  return error(ENOENT);
}

bool MemoryFileSystem::remove(const std::string& path) {
  if (failsNow()) return false;
  const std::string p = normal(path);
  if (isDirectory(p)) return error(EISDIR);
  // Only the path goes; the node lives on while a handle still holds it.
  if (files_.erase(p) == 0) return error(ENOENT);
  return true;
}

// Replaces an existing target file in one step, keeping the inode and time of the moved one.
// Directories cannot be moved.
bool MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  if (failsNow()) return false;
  const std::string f = normal(from), t = normal(to);
  auto it = files_.find(f);
  if (it == files_.end()) return error(ENOENT);
  if (t.empty() || !isDirectory(parent(t))) return error(ENOENT);
  if (isDirectory(t)) return error(EISDIR);
  if (f == t) return true;
  // Copied out first, since erasing the entry invalidates the iterator.
  auto node = it->second;
  files_.erase(it);
  files_[t] = node;
  return true;
}

bool MemoryFileSystem::renameNoReplace(const std::string& from,
                                       const std::string& to) {
  const std::string t = normal(to);
  if (!t.empty() && (files_.count(t) != 0 || isDirectory(t))) {
    // Counted here only when the target exists; otherwise rename() does the counting. Either way
    // one call adds one to the count.
    if (failsNow()) return false;
    return error(EEXIST);
  }
  return rename(from, to);
}

bool MemoryFileSystem::exchange(const std::string& a, const std::string& b) {
  if (failsNow()) return false;
  auto first = files_.find(normal(a)), second = files_.find(normal(b));
  if (first == files_.end() || second == files_.end()) return error(ENOENT);
  // The nodes change places, so each path gets the other's bytes, mode, time and inode, and open
  // handles stay with their node.
  std::swap(first->second, second->second);
  return true;
}

bool MemoryFileSystem::touch(const std::string& path) {
  if (failsNow()) return false;
  auto it = files_.find(normal(path));
  if (it == files_.end()) return error(ENOENT);
  // Moves the clock on before reading it, so the stamp is later than any the clock gave before.
  it->second->mtime = {++clock_, 0};
  return true;
}

bool MemoryFileSystem::syncDirectory(const std::string& dir) {
  if (failsNow()) return false;
  const std::string p = normal(dir.empty() ? "/" : dir);
  if (isDirectory(p)) return true;
  return error(files_.count(p) ? ENOTDIR : ENOENT);
}

bool MemoryFileSystem::makeDirectory(const std::string& path) {
  if (failsNow()) return false;
  const std::string p = normal(path);
  // Makes one level only; unlike addDirectory(), it does not create missing parents.
  if (p.empty() || !isDirectory(parent(p))) return error(ENOENT);
  if (isDirectory(p) || files_.count(p)) return error(EEXIST);
  directories_.insert(p);
  return true;
}

}  // namespace quillmar::fuzzing
