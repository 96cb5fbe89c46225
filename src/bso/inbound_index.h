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
// mailer's partial receptions left out, the names kept exactly as listed.
// A plain name is found through a hash of its letter-case-folded form; a
// name with "*" or "?" is matched against the kept names in memory.
//
// An inbound of millions of files is held in little more than the bytes
// of its names: they are stored one after another in large blocks, as the
// listing hands them over, each known by its place there (its id), and
// the table of folded names holds ids only.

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

  // Reads the directory now, as the first search would, so that it can be
  // done beside other work; a directory that cannot be read is left for
  // that search, which tries again and fails.
  void prepare(FileSystem& fs);

  // The ids of what search() would find for `pattern`, in the byte order
  // of their names; nothing before the directory was read.
  void matches(std::string_view pattern,
               std::vector<std::uint32_t>& found) const;

  // The kept name of an id that matches() gave; valid while the index
  // lives.
  std::string_view name(std::uint32_t id) const;
  // How many names are kept.
  std::size_t size() const { return count_; }

  // Tells the index, before its first search, of a pattern that will be
  // searched. Once any pattern was expected, the listing keeps only the
  // names that may answer one of the expected plain names (a few others
  // slip through), or every name when an expected pattern holds a
  // wildcard: a pass over a hub's inbound of millions of files holds only
  // what its entries can ask for. A search for a pattern that was not
  // expected is answered all the same, from a new, whole listing (the
  // files moved out since are no longer kept then).
  void expect(std::string_view pattern);

  // Reads the directory `listedDir` (letter case already resolved) into
  // the index, as search() does on first use, and sets `resolvedDir` to
  // it. False, with errno set, when it cannot be listed; the index is
  // left unread then.
  bool load(FileSystem& fs, const std::string& listedDir);
  // Reads `dir` (letter case resolved) into the index. False, with errno
  // set, when it cannot be read.
  bool readDirectory(FileSystem& fs);

 private:
  void clear();
  void add(std::string_view name);
  void buildTable();

  // The names, each ended by a NUL byte, in blocks of kBlockBytes: an id
  // is the block's number times kBlockBytes plus the place in it.
  std::vector<std::string> blocks_;
  std::size_t count_ = 0;
  // Open addressing over the ids by folded name; kNoSlot marks a free
  // slot. Beside each slot a few bits of the name's hash, so that a probe
  // rarely has to look at a name that is not the one sought.
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint8_t> tags_;
  bool tooLarge_ = false;
  // The folded hashes of the expected plain names, until the listing;
  // then a bit for each of them (two bits of every hash set), which the
  // listed names are tested against. Empty bits: every name is kept.
  std::vector<std::uint64_t> expected_;
  bool expectAll_ = false;
  std::vector<std::uint64_t> wantedBits_;
  bool mayBeWanted(std::uint64_t hash) const;
};

}  // namespace quillmar
