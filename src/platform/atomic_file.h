#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace quillmar {

// What a write does with a symbolic link in the last component of its
// path, and so whose file it is.
// Refuse: a file in the mailer's directories, which are shared with its
// group: never written through a link (the write fails with ELOOP); a
// new file gets mode 0666 under the umask.
// Follow: a working file of the program, which may be a link the sysop
// made: the file the link points to is replaced and the link stays, but
// only a link nobody else can have planted is followed: the link and the
// directory that holds it belong to the running user or to root, and no
// group or other user can write that directory (each link of a chain);
// any other link is refused as above. A new file gets mode 0640 under the
// umask: the working files carry request passwords.
enum class Links { Follow, Refuse };

// Temporary files are the program's alone: their names are ".quillmar-"
// and twelve random letters, whatever file they are meant to become, so
// they fit any directory. A leftover of a crash is removed only when its
// name has that form, it belongs to the running user and it was last
// changed more than an hour ago, so another run's file is never touched.

// Creates a new, empty temporary file in the directory `dir` (a path that
// ends with its separator; "" is the current directory), open for writing,
// mode 0600, never through a link and never over an existing name, and
// stores its path in `path`. The caller removes it on any failure
// (abandon...) or renames it into place. kNoFile, with errno set and
// nothing created, on failure.
FileHandle createTemporaryFile(FileSystem& fs, const std::string& dir,
                               std::string& path);

// Removes the leftovers of crashed runs in `dir` (the rule above); nothing
// else. One that cannot be removed is left. False, with errno set, when
// the directory cannot be listed.
bool removeLeftoverTemporaries(FileSystem& fs, const std::string& dir);

// True when `name` has the form of a temporary file's name.
bool isTemporaryName(std::string_view name);

// A file being replaced whole. The new content goes to a temporary file
// in the replaced one's directory (createTemporaryFile), which is flushed
// and renamed over the file only when complete; the directory is flushed
// after the rename. A crash or a full disk therefore leaves the old file
// or the new one, never a mix or a cut file.
struct Replacement {
  std::string path;       // the file replaced (a followed link's target)
  std::string directory;  // its directory, with its final separator
  std::string temporary;  // the temporary file being written
  FileHandle handle = kNoFile;
  // The permission bits and group of the replaced file, when there was one.
  std::optional<FileAccess> replaced;
  // When set, the new file's last-modification time.
  std::optional<FileTime> modificationTime;
  // The permission bits of a file that did not exist, before the umask.
  std::uint32_t newFileMode = 0666;
  // Permission bits the new file never gets, whatever the replaced one
  // allowed.
  std::uint32_t withheldBits = 0;
  // True: the rename replaces nothing; a file that took the name meanwhile
  // makes it fail (EEXIST) and stays.
  bool noReplace = false;
  // False: the directory is not flushed after the rename; the caller
  // flushes it once after a batch of renames into it.
  bool flushDirectory = true;
  // True: a file that stands under the name is not replaced but swapped
  // with the new one; commitReplacement leaves it under `temporary` for
  // the caller to remove, or to swap back. Where the file system cannot
  // swap, or nothing stands there any more, the new file simply takes
  // the name and `temporary` is left empty.
  bool keepReplaced = false;
};

// The file a replacement of `path` writes: the file it stands for
// (letter case of existing names ignored), a symbolic link followed or
// refused as `links` says. Nothing, with errno set, on a link that is
// refused or cannot be read.
std::optional<std::string> replacementTarget(FileSystem& fs,
                                             const std::string& path,
                                             Links links);

// Starts replacing the file `path` stands for (letter case of existing
// names ignored): follows or refuses a symbolic link as `links` says,
// removes the leftovers of crashed runs in its directory, and creates the
// temporary file, open for writing in `r.handle`.
// False, with errno set and nothing created, on failure.
bool beginReplacement(FileSystem& fs, const std::string& path, Links links,
                      Replacement& r);

// As beginReplacement, for the file named exactly `path` in a directory
// the caller has resolved: no letter case is resolved and nothing is
// listed (no leftovers are looked for), so its cost does not grow with
// the directory.
bool beginExactReplacement(FileSystem& fs, const std::string& path,
                           Links links, Replacement& r);

// Gives the temporary file the permission bits and group of the replaced
// file (the group when it can be given: EPERM and EINVAL are no failure),
// or `r.newFileMode` under the umask; flushes and closes it,
// sets the date when asked (a date that cannot be set is not a failure),
// renames it over the file (or, with noReplace, to the free name) and
// flushes the directory unless the caller does. On a failure before
// the rename the temporary file is removed and the old file stays; a
// failure of the directory flush leaves the new file in place. False,
// with errno set, on failure.
bool commitReplacement(FileSystem& fs, Replacement& r);

// Closes and removes the temporary file; errno is kept.
void abandonReplacement(FileSystem& fs, Replacement& r);

// Replaces the file `path` stands for with `bytes` in one step, as above;
// the new file never gets the permission bits `withheld`.
bool replaceFile(FileSystem& fs, const std::string& path,
                 std::string_view bytes, Links links,
                 std::uint32_t withheld = 0);

}  // namespace quillmar
