#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quillmar::fuzzing {

// A file system held in memory, for running whole passes over files made
// from a fuzzer's input. Paths are absolute; "." and ".." are resolved by
// their text. It has no symbolic links. One chosen call can be made to
// fail (errno EIO), as a failing disk would.
class MemoryFileSystem final : public FileSystem {
 public:
  struct Node {
    std::string bytes;
    FileTime mtime;
    std::uint32_t mode = 0644;
    std::uint32_t group = 100;
    std::uint64_t inode = 0;
  };

  // Makes a directory (and its parents) or a file.
  void addDirectory(const std::string& path);
  void addFile(const std::string& path, const std::string& bytes);
  // Every file with its content.
  std::map<std::string, std::string> contents() const;

  static constexpr std::uint32_t kUser = 1000;

  // When above 0, the call with this number (counted from 1 over every
  // call that can fail) fails.
  int failAt = 0;
  int calls = 0;

  FileKind kind(const std::string& path) override;
  bool listDirectory(const std::string& dir,
                     std::vector<DirEntry>& entries) override;
  FileHandle open(const std::string& path, OpenMode mode) override;
  FileHandle createUnique(const std::string& prefix,
                          std::string& createdPath) override;
  // Every file and directory belongs to the running user.
  bool entryInfo(const std::string& path, EntryInfo& info) override;
  std::uint32_t userId() override { return kUser; }
  std::int64_t read(FileHandle file, char* buffer, std::size_t size) override;
  bool write(FileHandle file, std::string_view data) override;
  bool sync(FileHandle file) override;
  bool close(FileHandle file) override;
  // One process only: the lock is always free.
  bool tryLock(FileHandle file) override;
  bool length(FileHandle file, std::uint64_t& bytes) override;
  bool modificationTime(FileHandle file, FileTime& time) override;
  bool access(const std::string& path, FileAccess& access) override;
  bool setGroup(FileHandle file, std::uint32_t group) override;
  bool setMode(FileHandle file, std::uint32_t mode) override;
  std::uint32_t creationMask() override { return 022; }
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
  struct Open {
    std::shared_ptr<Node> node;
    std::uint64_t position = 0;
    bool writable = false;
    bool append = false;
  };
  bool failsNow();
  bool error(int code);
  // The path with "." and ".." resolved, no repeated or final "/".
  // Empty when it does not begin with "/".
  static std::string normal(const std::string& path);
  static std::string parent(const std::string& path);
  bool isDirectory(const std::string& normalPath) const;
  Open* handle(FileHandle file);

  std::map<std::string, std::shared_ptr<Node>> files_;
  std::set<std::string> directories_{"/"};
  std::map<FileHandle, Open> open_;
  FileHandle nextHandle_ = 3;
  std::uint64_t nextInode_ = 1;
  std::uint64_t nextUnique_ = 0;
  std::int64_t clock_ = 1000000000;
};

}  // namespace quillmar::fuzzing
