// Entries entered into the pending-request file, and taken out of it,
// outside the passes: by the tool that places a request, the moment it
// places it, and by the one that cancels it. The caller holds the run
// lock, so no pass rewrites the file meanwhile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "session/pending_list.h"

namespace quillmar {

// How an entry is matched against the keys of a removal.
enum class EntryMatch {
  FileName,   // its file name (first word), ASCII letter case ignored
  WholeLine,  // the whole line byte for byte, line end not counted
};

// Adds each of `lines` (request lines without their line end) to the
// block of `header`: the first block whose header equals it, ASCII letter
// case ignored, or else a new block at the end. A line that block already
// holds byte for byte (line ends not counted) is not added again. Returns
// the lines added, in order.
std::vector<std::string> addPendingEntries(
    std::vector<PendingBlock>& blocks, std::string_view header,
    const std::vector<std::string>& lines);

// Takes out of every block of `header` (ASCII letter case ignored) each
// entry that matches one of `keys`; a block it leaves without an entry
// that names a file goes. Returns the entries taken out, whole.
std::vector<std::string> removePendingEntries(
    std::vector<PendingBlock>& blocks, std::string_view header,
    const std::vector<std::string>& keys, EntryMatch match);

// True when an entry of any block has the file name `name`, ASCII letter
// case ignored.
bool holdsFileName(const std::vector<PendingBlock>& blocks,
                   std::string_view name);

// The text of the pending-request file for `blocks` ("\n" line ends).
std::string pendingText(const std::vector<PendingBlock>& blocks);

// Reads the pending-request file `path` into `blocks`; a file that does
// not exist holds none. False, with errno set, when it exists but cannot
// be opened or read to its end.
bool readPendingFile(FileSystem& fs, const std::string& path,
                     std::vector<PendingBlock>& blocks);

// Replaces the file `path` with `blocks`, atomically (its links followed
// as a rewrite follows them, its mode and group kept; a new file gets
// 0640). False, with errno set, on failure; the old file stays then.
bool writePendingFile(FileSystem& fs, const std::string& path,
                      const std::vector<PendingBlock>& blocks);

// Reads the file, adds `lines` under `header` (addPendingEntries) and
// writes it back when that added any; `added` receives those lines.
// False, with errno set, when it cannot be read or written; nothing is
// added then.
bool recordPendingEntries(FileSystem& fs, const std::string& path,
                          std::string_view header,
                          const std::vector<std::string>& lines,
                          std::vector<std::string>& added);

// Reads the file, takes out the entries of `header` that match `keys`
// (removePendingEntries) and writes it back when any went; `removed`
// receives them. False, with errno set, when it cannot be read or
// written; nothing is taken out then.
bool withdrawPendingEntries(FileSystem& fs, const std::string& path,
                            std::string_view header,
                            const std::vector<std::string>& keys,
                            EntryMatch match,
                            std::vector<std::string>& removed);

}  // namespace quillmar
