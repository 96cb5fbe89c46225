/*
 * Finds the regular files of one directory by name, ignoring letter case, or by wildcard pattern.
 * The first search lists the directory and `build` turns the listing into sorted names plus a hash
 * table of indexes into them; later searches use these without listing again. `remove` flags a
 * name as gone, and searches then skip it.
 */
#include "outpass/inbound_index.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/paths.h"

namespace quillmar {
namespace {

// Must fold letters as `equalsIgnoringCase` does, or names it calls equal could start at different
// slots and be missed.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// FNV-1a over the letter-case-folded name.
std::uint64_t foldedHash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(lower(c));
    h *= 1099511628211ull;
  }
  return h;
}

// The mask replaces a modulo and needs `slotCount` to be a power of two.
std::size_t firstSlot(std::string_view name, std::size_t slotCount) {
  return static_cast<std::size_t>(foldedHash(name)) & (slotCount - 1);
}

}  // namespace

// Uses up `entries`: names are moved out and the rest is freed. `gone` and `slots` refer to
// positions in `names`, which must not be reordered afterwards.
void InboundIndex::build(std::vector<DirEntry>& entries) {
  names.clear();
  for (DirEntry& e : entries) {
    if (e.kind != FileKind::Regular || e.name.empty() || e.name[0] == '.') {
      continue;
    }
    names.push_back(std::move(e.name));
  }
  entries.clear();
  entries.shrink_to_fit();
  std::sort(names.begin(), names.end());
  gone.assign(names.size(), false);

  // At most half the slots in use keeps the probe runs short.
  std::size_t slotCount = 16;
  while (slotCount < names.size() * 2) slotCount *= 2;
  // For 100 names the doubling stops at 256. Empty slots always remain, and they end the probe
  // loops.
  slots.assign(slotCount, kNoSlot);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::size_t s = firstSlot(names[i], slotCount);
    while (slots[s] != kNoSlot) s = (s + 1) & (slotCount - 1);
    slots[s] = static_cast<std::uint32_t>(i);
  }
  loaded = true;
}

bool InboundIndex::search(FileSystem& fs, std::string_view pattern,
                          std::vector<std::string>& found) {
  found.clear();
  if (pattern.empty() || pattern.find(kSeparator) != std::string_view::npos) {
    return true;
  }
  if (!loaded) {
    const std::optional<std::string> where = resolvePath(fs, dir);
    if (!where) return false;
    std::vector<DirEntry> entries;
    if (!fs.listDirectory(*where, entries)) {
      // A directory that does not exist holds nothing; any other error
      // fails the search, and the next search tries again.
      if (errno != ENOENT && errno != ENOTDIR) return false;
      entries.clear();
    }
    build(entries);
  }

  if (hasWildcard(pattern)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!gone[i] && wildcardMatch(pattern, names[i])) {
        found.push_back(names[i]);
      }
    }
    return true;
  }
  const std::size_t mask = slots.size() - 1;
  // Goes on after a match, because names differing only in letter case lie in the same probe run.
  for (std::size_t s = firstSlot(pattern, slots.size()); slots[s] != kNoSlot;
       s = (s + 1) & mask) {
    const std::uint32_t i = slots[s];
    if (!gone[i] && equalsIgnoringCase(names[i], pattern)) {
      found.push_back(names[i]);
    }
  }
  std::sort(found.begin(), found.end());
  return true;
}

// Matches the exact letter case. The slot stays occupied, since emptying it would cut off names
// further along the run.
void InboundIndex::remove(std::string_view name) {
  if (!loaded) return;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t s = firstSlot(name, slots.size()); slots[s] != kNoSlot;
       s = (s + 1) & mask) {
    const std::uint32_t i = slots[s];
    if (names[i] == name) gone[i] = true;
  }
}

}  // namespace quillmar
