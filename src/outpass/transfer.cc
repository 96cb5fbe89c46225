#include "outpass/transfer.h"

#include <algorithm>
#include <cstdint>

#include "console/screen.h"
#include "driver/session.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace quillmar {
namespace {

constexpr std::size_t kBlockSize = 8192;

// Closes and removes a destination that did not receive the whole file.
TransferResult discardDestination(FileSystem& fs, FileHandle destination,
                                  const std::string& path) {
  fs.close(destination);
  fs.remove(path);
  return TransferResult::DestinationUnwritable;
}

// Copies exactly the source's length, block by block, into the
// destination and flushes it to disk. A received file is never harmed: a
// destination that is the source itself is refused before anything is
// opened for writing, and an incomplete copy is removed again.
TransferResult copyBlocks(Session& session, const std::string& source,
                          const std::string& destination) {
  FileSystem& fs = session.fs;
  // Length and date through a read-only open, so a read-only file is
  // copied as well.
  FileHandle in = fs.open(source, OpenMode::Read);
  if (in == kNoFile) return TransferResult::SourceUnreadable;
  std::uint64_t remaining = 0;
  if (!fs.length(in, remaining)) {
    fs.close(in);
    return TransferResult::SourceUnreadable;
  }
  FileTime date;
  const bool dateRead =
      session.settings.keepFileDate && fs.modificationTime(in, date);

  FileId sourceId, destinationId;
  if (fs.identity(source, sourceId) && fs.identity(destination, destinationId) &&
      sourceId == destinationId) {
    fs.close(in);
    return TransferResult::DestinationUnwritable;
  }

  FileHandle out = fs.open(destination, OpenMode::CreateOrTruncate);
  if (out == kNoFile) {
    fs.close(in);
    return TransferResult::DestinationUnwritable;
  }

  char block[kBlockSize];
  while (remaining > 0) {
    const std::int64_t got = fs.read(in, block, kBlockSize);
    // A read error, or a file that became shorter than its length, leaves
    // the copy incomplete.
    if (got <= 0) {
      fs.close(in);
      return discardDestination(fs, out, destination);
    }
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::uint64_t>(remaining, static_cast<std::uint64_t>(got)));
    if (!fs.write(out, std::string_view(block, take))) {
      fs.close(in);
      return discardDestination(fs, out, destination);
    }
    remaining -= take;
  }
  fs.close(in);
  if (!fs.sync(out)) return discardDestination(fs, out, destination);
  if (!fs.close(out)) {
    fs.remove(destination);
    return TransferResult::DestinationUnwritable;
  }
  // After the close, so that closing the copy does not overwrite the date.
  // A date that cannot be set is not reported.
  if (dateRead) fs.setModificationTime(destination, date);
  return TransferResult::Done;
}

}  // namespace

TransferResult copyReceivedFile(Session& session, const std::string& source,
                                const std::string& destination) {
  showStatus(session.console, "Copying files...");
  const std::optional<std::string> from = resolvePath(session.fs, source);
  if (!from) return TransferResult::SourceUnreadable;
  const std::optional<std::string> to = resolvePath(session.fs, destination);
  if (!to) return TransferResult::DestinationUnwritable;
  return copyBlocks(session, *from, *to);
}

TransferResult moveReceivedFile(Session& session, const std::string& source,
                                const std::string& destination) {
  showStatus(session.console, "Moving files...");
  const std::optional<std::string> from = resolvePath(session.fs, source);
  if (!from) return TransferResult::SourceUnreadable;
  const std::optional<std::string> to = resolvePath(session.fs, destination);
  if (!to) return TransferResult::DestinationUnwritable;
  const TransferResult copied = copyBlocks(session, *from, *to);
  if (copied != TransferResult::Done) return copied;
  if (!session.fs.remove(*from)) return TransferResult::DestinationUnwritable;
  return TransferResult::Done;
}

}  // namespace quillmar
