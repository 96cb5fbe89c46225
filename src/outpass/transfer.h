#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/file_system.h"

namespace quillmar {

struct Session;

enum class TransferResult {
  Done = 0,
  SourceUnreadable = 5,
  DestinationUnwritable = 6,  // also: the source could not be deleted
};

// The step of a transfer that failed, and why (errno; `reason` instead
// when no system error tells it).
enum class TransferStep { ReadSource, WriteDestination, DeleteSource };
struct TransferFailure {
  TransferStep step = TransferStep::WriteDestination;
  int error = 0;
  std::string reason;
};

// What the transfers of one pass share. The transfer directory is never
// listed: a file goes there under its exact received name, and only a
// file of exactly that name is replaced.
struct Transfers {
  // The transfer directory as configured, ending with the separator.
  std::string directory;
  // The transfer directory as found by the first transfer (letter case of
  // existing names resolved once per pass).
  bool resolved = false;
  std::string resolvedDirectory;
  // The files the pass wrote, by path, each with the identity of the
  // received file it holds: a transfer never replaces one of them.
  std::map<std::string, FileId> written;
  // The received files (by path) that a move of the pass took away: one
  // asked for again (its name in a later entry too) is already there.
  std::set<std::string> moved;
  // The directories a rename or delete changed since they were last
  // flushed.
  std::set<std::string> unflushed;
  // A copy was written into the transfer directory: its flush is what
  // makes the copy stand. Renames alone need none to be safe.
  bool copiedInto = false;
};

// Copies the received file `name` of `sourceDir` (a directory as found,
// ending with the separator) into the transfer directory under the same
// name. The copy takes exactly the length the file has when it starts and
// is written under a temporary name, flushed, and renamed to the final
// name; the directory flush is left to flushTransfers. With keepFileDate
// the copy gets the source's modification time. Refused (nothing written)
// when the destination is the source itself, a file an earlier transfer
// of the pass wrote from another source, a symbolic link, or a file whose
// identity (or the source's) cannot be read. Never reports a message;
// `failure` tells which step failed and why.
TransferResult copyReceivedFile(Session& session, Transfers& transfers,
                                const std::string& sourceDir,
                                const std::string& name,
                                TransferFailure& failure);

// Moves the received file, under the same rules: a rename when the two
// directories lie on one file system (the file keeps the mailer's mode
// and owner; without keepFileDate it gets the current time), else a copy
// as above, after which the transfer directory is flushed and only then
// the source deleted. A source that cannot be deleted leaves one copy:
// the one placed in the transfer directory is removed again, and an older
// file it replaced there takes its name back.
TransferResult moveReceivedFile(Session& session, Transfers& transfers,
                                const std::string& sourceDir,
                                const std::string& name,
                                TransferFailure& failure);

// Flushes every directory the transfers changed, once: the transfer
// directory first. False, with `failure` and errno telling the first
// that failed, when any flush failed; every one is tried.
bool flushTransfers(Session& session, Transfers& transfers,
                    TransferFailure& failure, std::string& failedDirectory);

}  // namespace quillmar
