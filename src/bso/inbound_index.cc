#include "bso/inbound_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "bso/node_address.h"
#include "platform/paths.h"

namespace quillmar {
namespace {

// A block of names: large enough that a big inbound needs few of them,
// and far larger than any name a directory can hold.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// Ids are 32 bits: this many blocks at most.
constexpr std::size_t kMaxBlocks = (std::size_t{1} << 32) / kBlockBytes;
constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

// Eight bytes of a name with their ASCII capitals made small letters, all
// at once: a byte below 0x80 between 'A' and 'Z' gains the 0x20 bit.
std::uint64_t foldWord(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t low = word & ~kHigh;
  const std::uint64_t atLeastA = low + kOnes * (0x80 - 'A');
  const std::uint64_t aboveZ = low + kOnes * (0x80 - 'Z' - 1);
  const std::uint64_t capitals = (atLeastA ^ aboveZ) & ~word & kHigh;
  return word | (capitals >> 2);
}

// A hash of the letter-case-folded name, eight bytes at a time, mixed so
// that every bit of it depends on every byte.
std::uint64_t foldedHash(std::string_view name) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ name.size();
  const char* p = name.data();
  std::size_t left = name.size();
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ foldWord(word)) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < left; ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  h = (h ^ foldWord(word)) * 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// The first slot to probe, from the hash's upper half (spread over any
// number of slots), and the tag, from its lowest bits.
std::size_t firstSlot(std::uint64_t hash, std::size_t slotCount) {
  return static_cast<std::size_t>(((hash >> 32) * slotCount) >> 32);
}

std::uint8_t tagOf(std::uint64_t hash) {
  return static_cast<std::uint8_t>(hash);
}

// The place of a hash in a filter of `wordCount` words (a power of two),
// from a mix of all of its bits: one word and two bits of it, so that a
// look at a name touches one word only.
std::pair<std::size_t, std::uint64_t> filterPlace(std::uint64_t hash,
                                                  std::size_t wordCount) {
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  const std::uint64_t bits = (std::uint64_t{1} << ((hash >> 52) & 63)) |
                             (std::uint64_t{1} << ((hash >> 58) & 63));
  return {static_cast<std::size_t>(hash) & (wordCount - 1), bits};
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

// A name is kept as a byte of its length (255 for that or more), its
// bytes and a NUL; its id is the place of its first byte.
std::string_view InboundIndex::name(std::uint32_t id) const {
  const char* at = blocks_[id / kBlockBytes].data() + id % kBlockBytes;
  const unsigned char length = static_cast<unsigned char>(at[-1]);
  return length < 255 ? std::string_view(at, length) : std::string_view(at);
}

void InboundIndex::clear() {
  blocks_.clear();
  count_ = 0;
  slots_.clear();
  tags_.clear();
  tooLarge_ = false;
  loaded = false;
}

void InboundIndex::add(std::string_view kept) {
  if (blocks_.empty() ||
      blocks_.back().size() + kept.size() + 2 > kBlockBytes) {
    if (blocks_.size() == kMaxBlocks || kept.size() + 2 > kBlockBytes) {
      tooLarge_ = true;
      return;
    }
    blocks_.emplace_back();
    blocks_.back().reserve(kBlockBytes);
  }
  std::string& block = blocks_.back();
  block.push_back(static_cast<char>(kept.size() < 255 ? kept.size() : 255));
  block.append(kept);
  block.push_back('\0');
  ++count_;
}

void InboundIndex::expect(std::string_view pattern) {
  if (hasWildcard(pattern)) {
    expectAll_ = true;
    expected_ = std::vector<std::uint64_t>();
  } else if (!expectAll_) {
    expected_.push_back(foldedHash(pattern));
  }
}

bool InboundIndex::mayBeWanted(std::uint64_t hash) const {
  if (wantedBits_.empty()) return true;
  const auto [word, bits] = filterPlace(hash, wantedBits_.size());
  return (wantedBits_[word] & bits) == bits;
}

bool InboundIndex::load(FileSystem& fs, const std::string& listedDir) {
  clear();
  // Sixteen bits or more for each expected name: few names that nobody
  // asks for pass.
  wantedBits_.clear();
  if (!expected_.empty()) {
    std::size_t bitCount = 1024;
    while (bitCount < expected_.size() * 16) bitCount *= 2;
    wantedBits_.assign(bitCount / 64, 0);
    for (const std::uint64_t hash : expected_) {
      const auto [word, bits] = filterPlace(hash, bitCount / 64);
      wantedBits_[word] |= bits;
    }
    expected_ = std::vector<std::uint64_t>();
  }
  const bool listed = fs.visitDirectory(
      listedDir, [this](std::string_view entry, FileKind kind) {
        if (kind == FileKind::Regular && !entry.empty() && entry[0] != '.' &&
            !isPartialReception(entry) && mayBeWanted(foldedHash(entry))) {
          add(entry);
        }
      });
  if (!listed || tooLarge_) {
    const int error = listed ? EOVERFLOW : errno;
    clear();
    errno = error;
    return false;
  }
  buildTable();
  resolvedDir = listedDir;
  loaded = true;
  return true;
}

void InboundIndex::buildTable() {
  // At most three slots in four in use keeps the probe runs short.
  const std::size_t slotCount = count_ + count_ / 3 + 16;
  slots_.assign(slotCount, kNoSlot);
  tags_.assign(slotCount, 0);
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const std::string& block = blocks_[b];
    for (std::size_t at = 1; at < block.size();) {
      const std::uint32_t id = static_cast<std::uint32_t>(b * kBlockBytes + at);
      const std::string_view kept = name(id);
      const std::uint64_t hash = foldedHash(kept);
      std::size_t s = firstSlot(hash, slotCount);
      while (slots_[s] != kNoSlot) {
        if (++s == slotCount) s = 0;
      }
      slots_[s] = id;
      tags_[s] = tagOf(hash);
      at += kept.size() + 2;
    }
  }
}

bool InboundIndex::readDirectory(FileSystem& fs) {
  const std::optional<std::string> where = resolvePath(fs, dir);
  if (!where) return false;
  if (!load(fs, *where)) {
    // A directory that does not exist holds nothing; any other error
    // fails the search, and the next search tries again.
    if (errno != ENOENT && errno != ENOTDIR) return false;
    clear();
    resolvedDir = *where;
    loaded = true;
  }
  return true;
}

void InboundIndex::prepare(FileSystem& fs) {
  if (!loaded && !dir.empty()) readDirectory(fs);
}

bool InboundIndex::search(FileSystem& fs, std::string_view pattern,
                          std::vector<std::string>& found) {
  found.clear();
  if (pattern.empty() || pattern.find(kSeparator) != std::string_view::npos) {
    return true;
  }
  // A pattern the listing was not made for: all names are read again.
  if (loaded && !wantedBits_.empty() &&
      (hasWildcard(pattern) || !mayBeWanted(foldedHash(pattern)))) {
    wantedBits_.clear();
    loaded = false;
  }
  if (!loaded && !readDirectory(fs)) return false;

  std::vector<std::uint32_t> ids;
  matches(pattern, ids);
  for (const std::uint32_t id : ids) found.emplace_back(name(id));
  return true;
}

void InboundIndex::matches(std::string_view pattern,
                           std::vector<std::uint32_t>& found) const {
  found.clear();
  if (!loaded || count_ == 0 || pattern.empty() ||
      pattern.find(kSeparator) != std::string_view::npos) {
    return;
  }
  if (hasWildcard(pattern)) {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::string& block = blocks_[b];
      for (std::size_t at = 1; at < block.size();) {
        const std::uint32_t id =
            static_cast<std::uint32_t>(b * kBlockBytes + at);
        const std::string_view kept = name(id);
        if (wildcardMatch(pattern, kept)) found.push_back(id);
        at += kept.size() + 2;
      }
    }
  } else {
    const std::uint64_t hash = foldedHash(pattern);
    const std::uint8_t tag = tagOf(hash);
    const std::size_t slotCount = slots_.size();
    for (std::size_t s = firstSlot(hash, slotCount); slots_[s] != kNoSlot;) {
      if (tags_[s] == tag && equalsIgnoringCase(name(slots_[s]), pattern)) {
        found.push_back(slots_[s]);
      }
      if (++s == slotCount) s = 0;
    }
  }
  // The names as the listing gave them, put in byte order.
  std::sort(found.begin(), found.end(),
            [this](std::uint32_t a, std::uint32_t b) {
              return name(a) < name(b);
            });
}

}  // namespace quillmar
