#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace quillmar {

// What a write does with a symbolic link in the last component of its
// path. The mailer's directories are shared with its group, so a file
// there is never written through a link (Refuse: the write fails with
// ELOOP); a working file of the program may be a link the sysop made
// (Follow: the file the link points to is replaced, the link stays).
enum class Links { Follow, Refuse };

// A file being replaced whole. The new content goes to a temporary file
// beside the replaced one (its name: "." + the file's name + "." + six
// letters or digits, created anew, never through a link), which is
// flushed and renamed over the file only when complete; the directory is
// flushed after the rename. A crash or a full disk therefore leaves the
// old file or the new one, never a mix or a cut file.
struct Replacement {
  std::string path;       // the file replaced (a followed link's target)
  std::string directory;  // its directory, with its final separator
  std::string temporary;  // the temporary file being written
  FileHandle handle = kNoFile;
  // The permission bits and group of the replaced file, when there was one.
  std::optional<FileAccess> replaced;
  // When set, the new file's last-modification time.
  std::optional<FileTime> modificationTime;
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
// removes temporary files of this naming that a crash left for the same
// file, and creates the temporary file, open for writing in `r.handle`.
// False, with errno set and nothing created, on failure.
bool beginReplacement(FileSystem& fs, const std::string& path, Links links,
                      Replacement& r);

// Gives the temporary file the permission bits and group of the replaced
// file (the group when it can be given: EPERM and EINVAL are no failure),
// or the usual mode of a new file under the umask; flushes and closes it,
// sets the date when asked (a date that cannot be set is not a failure),
// renames it over the file and flushes the directory. On a failure before
// the rename the temporary file is removed and the old file stays; a
// failure of the directory flush leaves the new file in place. False,
// with errno set, on failure.
bool commitReplacement(FileSystem& fs, Replacement& r);

// Closes and removes the temporary file; errno is kept.
void abandonReplacement(FileSystem& fs, Replacement& r);

// Replaces the file `path` stands for with `bytes` in one step, as above.
bool replaceFile(FileSystem& fs, const std::string& path,
                 std::string_view bytes, Links links);

// True when `name` is the name of a temporary file made for replacing a
// file named `fileName`.
bool isTemporaryFor(std::string_view name, std::string_view fileName);

}  // namespace quillmar
