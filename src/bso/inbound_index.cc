/*
 * Answers name searches from one listing of the inbound held in memory. The first search with a
 * usable pattern resolves and lists the directory, then filters and sorts the entries and builds a
 * hash table of positions in them. Later searches use only that table, or a scan of the sorted
 * names for wildcards. The table stores positions, so the files must not be reordered or removed
 * without building again.
 */
#include "bso/inbound_index.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "bso/node_address.h"
#include "platform/paths.h"

namespace quillmar {
namespace {

// FNV-1a over the letter-case-folded name.
std::uint64_t foldedHash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : name) {
    // The hash must fold letters just as the comparison in matches() does, or variants of one name
    // would start at different slots and be missed.
    h ^= static_cast<unsigned char>(lowerAscii(c));
    h *= 1099511628211ull;
  }
  return h;
}

std::size_t firstSlot(std::string_view name, std::size_t slotCount) {
  // The mask works as a remainder only because the slot count is a power of two.
  return static_cast<std::size_t>(foldedHash(name)) & (slotCount - 1);
}

}  // namespace

bool isPartialReception(std::string_view name) {
  if (name.size() != 11 || name[8] != '.') return false;
  for (char c : name.substr(0, 8)) {
    if (!isHexDigit(c)) return false;
  }
  const std::string_view extension = name.substr(9);
  return equalsIgnoringCase(extension, "dt") ||
         equalsIgnoringCase(extension, "hr");
}

void InboundIndex::build(std::vector<DirEntry>& entries) {
  // The listing is kept in place: a large inbound is held once.
  files = std::move(entries);
  entries.clear();
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const DirEntry& e) {
                               return e.kind != FileKind::Regular ||
                                      e.name.empty() || e.name[0] == '.' ||
                                      isPartialReception(e.name);
                             }),
              files.end());
  std::sort(files.begin(), files.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });

  // At most half the slots in use keeps the probe runs short.
  std::size_t slotCount = 16;
  while (slotCount < files.size() * 2) slotCount *= 2;
  // Nine files need 18 slots and get 32. At least half stay free, which also guarantees that every
  // probe meets a free slot and ends.
  slots.assign(slotCount, kNoSlot);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t s = firstSlot(files[i].name, slotCount);
    while (slots[s] != kNoSlot) s = (s + 1) & (slotCount - 1);
    slots[s] = static_cast<std::uint32_t>(i);
  }
  loaded = true;
}

bool InboundIndex::search(FileSystem& fs, std::string_view pattern,
                          std::vector<std::string>& found) {
  found.clear();
  // Such a pattern is answered with an empty result, not an error, and does not cause the
  // directory to be read.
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
    resolvedDir = *where;
  }

  std::vector<std::uint32_t> positions;
  matches(pattern, positions);
  for (const std::uint32_t i : positions) found.push_back(files[i].name);
  return true;
}

void InboundIndex::matches(std::string_view pattern,
                           std::vector<std::uint32_t>& found) const {
  found.clear();
  if (!loaded || pattern.empty() ||
      pattern.find(kSeparator) != std::string_view::npos) {
    return;
  }
  if (hasWildcard(pattern)) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (wildcardMatch(pattern, files[i].name)) {
        found.push_back(static_cast<std::uint32_t>(i));
      }
    }
    return;
  }
  const std::size_t mask = slots.size() - 1;
  // The probe goes on after a match, because each letter-case variant has its own slot further
  // along the same run. Names with other hashes can lie between them, hence the comparison.
  for (std::size_t s = firstSlot(pattern, slots.size()); slots[s] != kNoSlot;
       s = (s + 1) & mask) {
    const std::uint32_t i = slots[s];
    if (equalsIgnoringCase(files[i].name, pattern)) {
      found.push_back(i);
    }
  }
  // `files` is in byte order, so its positions are too.
  std::sort(found.begin(), found.end());
}

}  // namespace quillmar
