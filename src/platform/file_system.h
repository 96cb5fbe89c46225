#pragma once

#include <cstddef>
#include <cstdint>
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

enum class OpenMode {
  Read,              // existing file, read only; never a directory
  CreateOrTruncate,  // write, created or emptied
  Append,            // write at the end, created when missing
  AppendNoFollow,    // as Append, but a symbolic link is refused (ELOOP)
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

  // kNoFile on failure.
  virtual FileHandle open(const std::string& path, OpenMode mode) = 0;
  // Creates a new, empty file whose name starts with `prefix` (a path) and
  // stores its name in `createdPath`. kNoFile on failure.
  virtual FileHandle createUnique(const std::string& prefix,
                                  std::string& createdPath) = 0;
  // Bytes read, 0 at the end of the file, -1 on a read error.
  virtual std::int64_t read(FileHandle file, char* buffer,
                            std::size_t size) = 0;
  // True when every byte was written.
  virtual bool write(FileHandle file, std::string_view data) = 0;
  // Flushes the file's data to stable storage.
  virtual bool sync(FileHandle file) = 0;
  virtual bool close(FileHandle file) = 0;
  virtual bool length(FileHandle file, std::uint64_t& bytes) = 0;
  virtual bool modificationTime(FileHandle file, FileTime& time) = 0;
  // Gives `file` the permission bits and group of `model` when `model`
  // exists, otherwise the usual mode of a new file under the umask.
  virtual bool adoptPermissions(FileHandle file, const std::string& model) = 0;

  virtual bool setModificationTime(const std::string& path, FileTime time) = 0;
  virtual bool identity(const std::string& path, FileId& id) = 0;
  virtual bool remove(const std::string& path) = 0;
  // Replaces `to` by `from` in one step.
  virtual bool rename(const std::string& from, const std::string& to) = 0;
};

// The real file system of the machine.
class PosixFileSystem final : public FileSystem {
 public:
  FileKind kind(const std::string& path) override;
  bool listDirectory(const std::string& dir,
                     std::vector<DirEntry>& entries) override;
  FileHandle open(const std::string& path, OpenMode mode) override;
  FileHandle createUnique(const std::string& prefix,
                          std::string& createdPath) override;
  std::int64_t read(FileHandle file, char* buffer, std::size_t size) override;
  bool write(FileHandle file, std::string_view data) override;
  bool sync(FileHandle file) override;
  bool close(FileHandle file) override;
  bool length(FileHandle file, std::uint64_t& bytes) override;
  bool modificationTime(FileHandle file, FileTime& time) override;
  bool adoptPermissions(FileHandle file, const std::string& model) override;
  bool setModificationTime(const std::string& path, FileTime time) override;
  bool identity(const std::string& path, FileId& id) override;
  bool remove(const std::string& path) override;
  bool rename(const std::string& from, const std::string& to) override;
};

}  // namespace quillmar
