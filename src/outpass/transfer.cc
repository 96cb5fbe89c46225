#include "outpass/transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "console/screen.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/write_access.h"
#include "session/session.h"

namespace quillmar {
namespace {

constexpr std::size_t kBlockSize = 8192;

// What stands under the destination's name before a transfer.
enum class Destination {
  Free,           // nothing
  Older,          // another file, which the transfer may replace
  AlreadyThere,   // this very source, written by an earlier transfer
  Refused,        // must not be written (errno tells why)
  SourceUnknown,  // the source's identity cannot be read (errno)
};

Destination checkDestination(FileSystem& fs, const Transfers& t,
                             const std::string& source,
                             const std::string& destination, FileId& sourceId) {
  if (!fs.identity(source, sourceId)) return Destination::SourceUnknown;
  const auto earlier = t.written.find(destination);
  if (earlier != t.written.end()) {
    // The same received file asked for twice is already there; another
    // one of that name (from another inbound) never replaces it.
    if (earlier->second == sourceId) return Destination::AlreadyThere;
    errno = EEXIST;
    return Destination::Refused;
  }
  // The transfer directory is shared with the mailer's group: a link in
  // the destination's place is refused, never written through or over.
  std::string target;
  if (fs.readLink(destination, target)) {
    errno = ELOOP;
    return Destination::Refused;
  }
  if (errno == ENOENT) return Destination::Free;
  if (errno != EINVAL) return Destination::Refused;
  FileId destinationId;
  if (!fs.identity(destination, destinationId)) {
    // An identity that cannot be read is never taken for "another file".
    return errno == ENOENT ? Destination::Free : Destination::Refused;
  }
  if (destinationId == sourceId) {
    errno = EEXIST;
    return Destination::Refused;
  }
  return Destination::Older;
}

TransferResult failed(TransferFailure& failure, TransferStep step,
                      TransferResult result) {
  failure = {step, errno};
  return result;
}

// Copies exactly the source's length, block by block, into a temporary
// file in the transfer directory, and renames it to `destination` once it
// is whole and flushed; `older` says whether a file there may be replaced.
// With `keepOlder` the older file is swapped out instead, and left under
// the temporary name `displaced` (empty when none was kept).
TransferResult copyBlocks(Session& s, Transfers& t, const std::string& source,
                          const std::string& destination, bool older,
                          bool keepOlder, std::string& displaced,
                          TransferFailure& failure) {
  displaced.clear();
  FileSystem& fs = s.fs;
  // Length and date through a read-only open, so a read-only file is
  // copied as well.
  const FileHandle in = fs.open(source, OpenMode::Read);
  if (in == kNoFile) {
    return failed(failure, TransferStep::ReadSource,
                  TransferResult::SourceUnreadable);
  }
  auto fail = [&](TransferStep step, TransferResult result) {
    failure = {step, errno};
    fs.close(in);
    return result;
  };
  std::uint64_t remaining = 0;
  if (!fs.length(in, remaining)) {
    return fail(TransferStep::ReadSource, TransferResult::SourceUnreadable);
  }
  std::optional<FileTime> date;
  FileTime read;
  if (s.settings.keepFileDate && fs.modificationTime(in, read)) date = read;

  Replacement out;
  if (!beginExactReplacement(fs, destination, Links::Refuse, out)) {
    return fail(TransferStep::WriteDestination,
                TransferResult::DestinationUnwritable);
  }
  out.modificationTime = date;
  // A file that took the free name meanwhile is not replaced.
  out.noReplace = !older;
  out.keepReplaced = keepOlder;
  out.flushDirectory = false;
  char block[kBlockSize];
  while (remaining > 0) {
    const std::int64_t got = fs.read(in, block, kBlockSize);
    // A read error, or a file that became shorter than its length, leaves
    // the copy incomplete.
    if (got <= 0) {
      if (got == 0) errno = EIO;
      abandonReplacement(fs, out);
      return fail(TransferStep::ReadSource,
                  TransferResult::DestinationUnwritable);
    }
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::uint64_t>(remaining, static_cast<std::uint64_t>(got)));
    if (!fs.write(out.handle, std::string_view(block, take))) {
      abandonReplacement(fs, out);
      return fail(TransferStep::WriteDestination,
                  TransferResult::DestinationUnwritable);
    }
    remaining -= take;
  }
  fs.close(in);
  // The date is given before the rename, so the file never shows under
  // its name with the date of the copy.
  if (!commitReplacement(fs, out)) {
    return failed(failure, TransferStep::WriteDestination,
                  TransferResult::DestinationUnwritable);
  }
  displaced = out.temporary;
  t.unflushed.insert(t.resolvedDirectory);
  return TransferResult::Done;
}

// The step a rename that the system refused stands for: the inbound
// lets nobody delete the file there, or the transfer directory takes no
// new name.
TransferStep refusedRenameStep(const std::string& sourceDir, int error) {
  const bool permission = error == EACCES || error == EPERM || error == EROFS;
  const bool sourceSide = permission && !canWriteInDirectory(sourceDir);
  errno = error;
  return sourceSide ? TransferStep::DeleteSource
                    : TransferStep::WriteDestination;
}

TransferResult transfer(Session& s, Transfers& t, const std::string& sourceDir,
                        const std::string& name, bool move,
                        TransferFailure& failure) {
  showStatus(s.console, move ? "Moving files..." : "Copying files...");
  FileSystem& fs = s.fs;
  if (!t.resolved) {
    const std::optional<std::string> found = resolvePath(fs, t.directory);
    if (!found) {
      return failed(failure, TransferStep::WriteDestination,
                    TransferResult::DestinationUnwritable);
    }
    t.resolvedDirectory = *found;
    t.resolved = true;
  }
  const std::string source = sourceDir + name;
  const std::string destination = t.resolvedDirectory + name;
  // The same received file listed twice is moved once and counts as done
  // both times, as a copy does.
  if (move && t.moved.count(source) != 0) return TransferResult::Done;

  // A link in the inbound would put what it points to, or a file shared
  // with another name (a request file with its passwords, say), into the
  // file area: such a received file stays where it is.
  EntryInfo received;
  if (!fs.entryInfo(source, received)) {
    return failed(failure, TransferStep::ReadSource,
                  TransferResult::SourceUnreadable);
  }
  if (received.isLink || received.names > 1) {
    failure = {TransferStep::ReadSource, 0,
               received.isLink ? "a symbolic link, never passed on"
                               : "a file with more than one name, never "
                                 "passed on"};
    return TransferResult::SourceUnreadable;
  }

  FileId sourceId;
  const Destination there =
      checkDestination(fs, t, source, destination, sourceId);
  switch (there) {
    case Destination::SourceUnknown:
      return failed(failure, TransferStep::ReadSource,
                    TransferResult::SourceUnreadable);
    case Destination::Refused:
      return failed(failure, TransferStep::WriteDestination,
                    TransferResult::DestinationUnwritable);
    case Destination::AlreadyThere:
      return TransferResult::Done;
    case Destination::Free:
    case Destination::Older:
      break;
  }
  const bool older = there == Destination::Older;

  if (move) {
    // One file system: the file itself changes directory, in one step.
    const bool renamed = older ? fs.rename(source, destination)
                               : fs.renameNoReplace(source, destination);
    if (renamed) {
      t.unflushed.insert(t.resolvedDirectory);
      t.unflushed.insert(sourceDir);
      t.written[destination] = sourceId;
      t.moved.insert(source);
      if (!s.settings.keepFileDate) {
        // As a copy would: the date of the transfer. A date that cannot be
        // set is not reported.
        fs.touch(destination);
      }
      return TransferResult::Done;
    }
    if (errno != EXDEV) {
      const TransferStep step = refusedRenameStep(sourceDir, errno);
      return failed(failure, step, TransferResult::DestinationUnwritable);
    }
    // Another file system: a copy, then the delete. An inbound that lets
    // nobody delete the received file is not copied from at all.
    if (!canWriteInDirectory(sourceDir)) {
      return failed(failure, TransferStep::DeleteSource,
                    TransferResult::DestinationUnwritable);
    }
  }

  // A move keeps the older file aside until the received file is gone
  // from the inbound, so that a move that fails there loses neither.
  std::string displaced;
  const TransferResult copied =
      copyBlocks(s, t, source, destination, older, move, displaced, failure);
  if (copied != TransferResult::Done) return copied;
  t.copiedInto = true;
  if (move) {
    // The copy stands on disk under its name before the received file
    // goes; when it cannot go, the copy goes again (the older file takes
    // its name back), so the file is in one place only.
    auto undo = [&](TransferStep step) {
      failure = {step, errno};
      if (displaced.empty()) {
        fs.remove(destination);
      } else if (fs.exchange(displaced, destination)) {
        fs.remove(displaced);
      }
      errno = failure.error;
      return TransferResult::DestinationUnwritable;
    };
    if (!fs.syncDirectory(t.resolvedDirectory)) {
      return undo(TransferStep::WriteDestination);
    }
    if (!fs.remove(source)) return undo(TransferStep::DeleteSource);
    // The older file was replaced for good.
    if (!displaced.empty()) fs.remove(displaced);
    t.unflushed.insert(sourceDir);
    t.moved.insert(source);
  }
  t.written[destination] = sourceId;
  return TransferResult::Done;
}

}  // namespace

TransferResult copyReceivedFile(Session& session, Transfers& transfers,
                                const std::string& sourceDir,
                                const std::string& name,
                                TransferFailure& failure) {
  return transfer(session, transfers, sourceDir, name, false, failure);
}

TransferResult moveReceivedFile(Session& session, Transfers& transfers,
                                const std::string& sourceDir,
                                const std::string& name,
                                TransferFailure& failure) {
  return transfer(session, transfers, sourceDir, name, true, failure);
}

bool flushTransfers(Session& session, Transfers& transfers,
                    TransferFailure& failure, std::string& failedDirectory) {
  FileSystem& fs = session.fs;
  bool ok = true;
  auto flush = [&](const std::string& dir, TransferStep step) {
    if (fs.syncDirectory(dir) || !ok) return;
    ok = false;
    failure = {step, errno};
    failedDirectory = dir;
  };
  std::set<std::string>& dirs = transfers.unflushed;
  const auto target = dirs.find(transfers.resolvedDirectory);
  if (target != dirs.end()) {
    // A drop box (writable, not readable) cannot be opened to be flushed:
    // files renamed into it are safe all the same, copies are not.
    if (!fs.syncDirectory(*target) &&
        (transfers.copiedInto || errno != EACCES)) {
      ok = false;
      failure = {TransferStep::WriteDestination, errno};
      failedDirectory = *target;
    }
    dirs.erase(target);
  }
  for (const std::string& dir : dirs) flush(dir, TransferStep::DeleteSource);
  dirs.clear();
  if (!ok) errno = failure.error;
  return ok;
}

}  // namespace quillmar
