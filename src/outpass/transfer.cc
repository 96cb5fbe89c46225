#include "outpass/transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "console/screen.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "session/session.h"

namespace quillmar {
namespace {

constexpr std::size_t kBlockSize = 8192;

// Ends a transfer with `result`, closing the source; errno is kept for the
// caller's reason line.
TransferResult fail(FileSystem& fs, FileHandle source, TransferResult result) {
  const int error = errno;
  if (source != kNoFile) fs.close(source);
  errno = error;
  return result;
}

// Sets `refused` (and errno) when the destination must not be written:
// it is the source itself, a file this run's transfers already wrote, or
// an existing file whose identity cannot be read. Sets `done` when the
// destination already holds this very source from an earlier transfer of
// the run. False when the source's identity cannot be read.
bool checkDestination(Session& s, const std::string& source,
                      const std::string& destination, FileId& sourceId,
                      bool& refused, bool& done) {
  FileSystem& fs = s.fs;
  refused = done = false;
  if (!fs.identity(source, sourceId)) return false;
  const auto earlier = s.transferred.find(destination);
  if (earlier != s.transferred.end()) {
    // Two received files whose names differ only in letter case end up
    // under one name: the second never replaces the first.
    done = earlier->second == sourceId;
    refused = !done;
    if (refused) errno = EEXIST;
    return true;
  }
  FileId destinationId;
  if (fs.identity(destination, destinationId)) {
    refused = destinationId == sourceId;
    if (refused) errno = EEXIST;
  } else {
    // Nothing there yet is fine; an identity that cannot be read is never
    // taken for "another file".
    refused = errno != ENOENT;
  }
  return true;
}

// Copies exactly the source's length, block by block, into a temporary
// file beside the destination, and renames it to the destination's name
// once it is whole and on disk. A received file is never harmed: the
// destination is checked before anything is opened for writing, and an
// incomplete copy never appears under the destination's name.
TransferResult copyBlocks(Session& session, const std::string& source,
                          const std::string& destination) {
  FileSystem& fs = session.fs;
  // Length and date through a read-only open, so a read-only file is
  // copied as well.
  FileHandle in = fs.open(source, OpenMode::Read);
  if (in == kNoFile) return TransferResult::SourceUnreadable;
  std::uint64_t remaining = 0;
  if (!fs.length(in, remaining)) {
    return fail(fs, in, TransferResult::SourceUnreadable);
  }
  std::optional<FileTime> date;
  FileTime read;
  if (session.settings.keepFileDate && fs.modificationTime(in, read)) {
    date = read;
  }

  FileId sourceId;
  bool refused = false, done = false;
  if (!checkDestination(session, source, destination, sourceId, refused,
                        done)) {
    return fail(fs, in, TransferResult::DestinationUnwritable);
  }
  if (refused) return fail(fs, in, TransferResult::DestinationUnwritable);
  if (done) {
    fs.close(in);
    return TransferResult::Done;
  }

  // The transfer directory is shared with the mailer: a link in the
  // destination's place is refused, never written through.
  Replacement out;
  if (!beginReplacement(fs, destination, Links::Refuse, out)) {
    return fail(fs, in, TransferResult::DestinationUnwritable);
  }
  out.modificationTime = date;
  char block[kBlockSize];
  while (remaining > 0) {
    const std::int64_t got = fs.read(in, block, kBlockSize);
    // A read error, or a file that became shorter than its length, leaves
    // the copy incomplete.
    if (got <= 0) {
      if (got == 0) errno = EIO;
      abandonReplacement(fs, out);
      return fail(fs, in, TransferResult::DestinationUnwritable);
    }
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::uint64_t>(remaining, static_cast<std::uint64_t>(got)));
    if (!fs.write(out.handle, std::string_view(block, take))) {
      abandonReplacement(fs, out);
      return fail(fs, in, TransferResult::DestinationUnwritable);
    }
    remaining -= take;
  }
  fs.close(in);
  // The date is given before the rename, so the file never shows under its
  // name with the date of the copy. A date that cannot be set is not
  // reported.
  if (!commitReplacement(fs, out)) return TransferResult::DestinationUnwritable;
  session.transferred[out.path] = sourceId;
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
  FileSystem& fs = session.fs;
  const std::optional<std::string> from = resolvePath(fs, source);
  if (!from) return TransferResult::SourceUnreadable;
  const std::optional<std::string> to = resolvePath(fs, destination);
  if (!to) return TransferResult::DestinationUnwritable;
  const TransferResult copied = copyBlocks(session, *from, *to);
  if (copied != TransferResult::Done) return copied;
  // Only now is the copy whole on disk under its name; the delete of the
  // source is flushed as well.
  std::string inboundDir, name;
  splitPath(*from, inboundDir, name);
  if (!fs.remove(*from) || !fs.syncDirectory(inboundDir)) {
    return TransferResult::DestinationUnwritable;
  }
  return TransferResult::Done;
}

}  // namespace quillmar
