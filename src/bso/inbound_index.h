#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace quillmar {

// What the inbound directory holds, read once per pass. The OUT pass runs
// after the mailer's session has ended, so nothing but the pass itself
// changes the inbound while it runs; a file it moved out stays in the
// index, since a later entry of the same name counts as done with it.
//
// The directory is listed on the first search. Ordinary files only
// (symbolic links to them count), hidden names (a leading ".") and the
// mailer's partial receptions left out, the names kept exactly as listed. A plain name is found through a hash
// of its letter-case-folded form; a name with "*" or "?" is matched
// against the kept names in memory.
// True for a name the mailer gives a reception it has not finished (and
// keeps to resume it at the next session): eight hexadecimal digits and
// ".dt" (the data) or ".hr" (its header), any letter case. Such a file has
// not arrived: it is never found, matched or moved.
bool isPartialReception(std::string_view name);

struct InboundIndex {
  // The inbound directory as configured, ending with the separator.
  std::string dir;
  // True once the directory was read (a directory that does not exist
  // reads as empty), and the directory as found then (letter case of
  // existing names resolved): a kept name follows it to make a path.
  bool loaded = false;
  std::string resolvedDir;
  // The ordinary files in byte order (the listing itself, filtered).
  std::vector<DirEntry> files;
  // Open addressing over `files` by folded name; kNoSlot marks a free slot.
  std::vector<std::uint32_t> slots;

  static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

  explicit InboundIndex(std::string inboundDir = {})
      : dir(std::move(inboundDir)) {}

  // Stores in `found` the names that answer to `pattern` (letter case
  // ignored, "*" and "?" as wildcards), in byte order: the same names as
  // searchDirectory(fs, dir + pattern, SearchKind::OrdinaryFiles, found).
  // A pattern holding the separator names nothing. False, with errno set,
  // when the directory could not be read: a read error is never taken for
  // "not there".
  bool search(FileSystem& fs, std::string_view pattern,
              std::vector<std::string>& found);

  // The positions in `files` of what search() would find for `pattern`,
  // in byte order; nothing before the directory was read.
  void matches(std::string_view pattern,
               std::vector<std::uint32_t>& found) const;

  // Builds the index from a listing: what search() does on first use.
  void build(std::vector<DirEntry>& entries);
};

}  // namespace quillmar
