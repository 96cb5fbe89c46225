/*
 * Edits the pending-request file as a list of blocks, each a header with the entry lines under it.
 * The functions that add, remove, search and print work on a vector in memory;
 * recordPendingEntries and withdrawPendingEntries wrap them in one read, change and write of the
 * file. Stored entries may carry their line end while lines and keys come without one, so
 * comparisons strip it first. Those two hand their result to the caller only after the write has
 * succeeded.
 */
#include "session/pending_record.h"

#include <algorithm>
#include <cerrno>

#include "bso/request_line.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "session/pending_list.h"

namespace quillmar {
namespace {

// True when one key fits the entry. The entry "A.ZIP !pw" fits the key "a.zip" by FileName, since
// only its first word counts, but by WholeLine it needs the key "A.ZIP !pw" exactly. With no keys
// nothing fits.
bool matches(std::string_view entry, const std::vector<std::string>& keys,
             EntryMatch match) {
  const std::string_view line = withoutLineEnd(entry);
  const std::string_view name = requestFileName(line);
  return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
    return match == EntryMatch::WholeLine ? line == key
                                          : equalsIgnoringCase(name, key);
  });
}

// Blank lines give an empty name, so a block with only such lines left counts as naming no file.
bool namesAFile(const std::vector<std::string>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
    return !requestFileName(withoutLineEnd(e)).empty();
  });
}

}  // namespace

std::vector<std::string> addPendingEntries(
    std::vector<PendingBlock>& blocks, std::string_view header,
    const std::vector<std::string>& lines) {
  auto block =
      std::find_if(blocks.begin(), blocks.end(), [&](const PendingBlock& b) {
        return equalsIgnoringCase(b.requestFileName, header);
      });
  // Must be settled before push_back, after which the old end iterator is no longer valid.
  const bool made = block == blocks.end();
  if (made) {
    blocks.push_back({std::string(header), {}});
    // push_back may move the blocks to new storage, so the iterator is taken afresh.
    block = blocks.end() - 1;
  }
  std::vector<std::string> added;
  for (const std::string& line : lines) {
    // Looks at the entries as they are now, with the lines this loop has just added, so a line
    // given twice in `lines` goes in once.
    const bool held = std::any_of(
        block->entries.begin(), block->entries.end(),
        [&](const std::string& e) { return withoutLineEnd(e) == line; });
    if (held) continue;
    block->entries.push_back(line + "\n");
    added.push_back(line);
  }
  // A new header with nothing under it would only be noise.
  if (made && block->entries.empty()) blocks.erase(block);
  return added;
}

std::vector<std::string> removePendingEntries(
    std::vector<PendingBlock>& blocks, std::string_view header,
    const std::vector<std::string>& keys, EntryMatch match) {
  std::vector<std::string> removed;
  for (auto b = blocks.begin(); b != blocks.end();) {
    if (!equalsIgnoringCase(b->requestFileName, header)) {
      ++b;
      continue;
    }
    // The count before this block tells below whether the block itself lost an entry, and not an
    // earlier one of the same header.
    const std::size_t before = removed.size();
    std::erase_if(b->entries, [&](const std::string& e) {
      if (!matches(e, keys, match)) return false;
      // Copied while the entry is still whole. The predicate runs once for each entry, so none is
      // recorded twice.
      removed.push_back(e);
      return true;
    });
    // A block that lost nothing stays even when it names no file; only a removal may make it go.
    if (removed.size() != before && !namesAFile(b->entries)) {
      // erase gives the iterator of the next block, so the loop must not step on as well.
      b = blocks.erase(b);
    } else {
      ++b;
    }
  }
  return removed;
}

bool holdsFileName(const std::vector<PendingBlock>& blocks,
                   std::string_view name) {
  return std::any_of(blocks.begin(), blocks.end(), [&](const PendingBlock& b) {
    return std::any_of(
        b.entries.begin(), b.entries.end(), [&](const std::string& e) {
          return equalsIgnoringCase(requestFileName(withoutLineEnd(e)), name);
        });
  });
}

std::string pendingText(const std::vector<PendingBlock>& blocks) {
  std::string text;
  for (const PendingBlock& b : blocks) {
    text += "##" + b.requestFileName + "\n";
    for (const std::string& e : b.entries) {
      text += e;
      // The last entry of a file may lack its line end; without this the next header would join
      // it. The text is never empty here, since the header line went in first.
      if (text.back() != '\n') text += '\n';
    }
  }
  return text;
}

bool readPendingFile(FileSystem& fs, const std::string& path,
                     std::vector<PendingBlock>& blocks) {
  // Cleared first, so blocks from an earlier call do not outlive a failure or a missing file.
  blocks.clear();
  std::string text;
  const ReadStatus status = readTextFile(fs, path, text);
  // Only a file that is not there holds nothing; any other failure must
  // not be taken for an empty file, which a write would then replace.
  if (status == ReadStatus::OpenFailed && errno == ENOENT) return true;
  if (status != ReadStatus::Ok) return false;
  blocks = pendingBlocks(text);
  return true;
}

bool writePendingFile(FileSystem& fs, const std::string& path,
                      const std::vector<PendingBlock>& blocks) {
  return replacePendingFile(fs, path, pendingText(blocks));
}

bool recordPendingEntries(FileSystem& fs, const std::string& path,
                          std::string_view header,
                          const std::vector<std::string>& lines,
                          std::vector<std::string>& added) {
  added.clear();
  std::vector<PendingBlock> blocks;
  if (!readPendingFile(fs, path, blocks)) return false;
  std::vector<std::string> fresh = addPendingEntries(blocks, header, lines);
  // No fresh line means the blocks are as they were read, since an empty new block is dropped
  // again; the file is left untouched.
  if (fresh.empty()) return true;
  if (!writePendingFile(fs, path, blocks)) return false;
  // Handed over only now, so after a failed write the caller sees no line as added.
  added = std::move(fresh);
  return true;
}

bool withdrawPendingEntries(FileSystem& fs, const std::string& path,
                            std::string_view header,
                            const std::vector<std::string>& keys,
                            EntryMatch match,
                            std::vector<std::string>& removed) {
  removed.clear();
  std::vector<PendingBlock> blocks;
  if (!readPendingFile(fs, path, blocks)) return false;
  std::vector<std::string> gone =
      removePendingEntries(blocks, header, keys, match);
  // The blocks change only by losing entries, so with none gone there is nothing to write.
  if (gone.empty()) return true;
  if (!writePendingFile(fs, path, blocks)) return false;
  removed = std::move(gone);
  return true;
}

}  // namespace quillmar
