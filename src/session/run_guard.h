#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quillmar {

struct Session;
enum class Result;

// What IN and OUT make sure of before they change anything: that no other
// run works on the same working files, and that a run as root does not
// leave files the node's own user can no longer write.

// One run at a time: the exclusive lock on QUILLMAR.LCK beside the real
// pending-request file (its links followed as a rewrite follows them),
// held for the whole run. The file holds the holder's process id.
struct RunLock {
  std::string path;
  FileHandle handle = kNoFile;
};

// The path of `fileName` beside the real pending-request file (its links
// followed as a rewrite follows them).
std::string besidePendingFile(Session& session, const char* fileName);

// Where the lock of the session's working files lies.
std::string runLockPath(Session& session);

// Takes the lock, waiting a second at a time, up to the configured
// BUSYWAIT, while another run holds it. Failed, reported on standard
// error, when it stays held or the lock file cannot be opened or written.
Result takeRunLock(Session& session, RunLock& lock);

// Gives the lock up (closing the file; the file stays for the next run).
void releaseRunLock(Session& session, RunLock& lock);

// A file of the node that belongs to a user other than the running one.
struct ForeignFile {
  std::string path;
  std::string user;
};

// For a run as root: the outbound directory (with binkd's table, the
// default zone's directory of every domain) and the working files that
// exist (QUILLMAR.TMP, QUILLMAR.CNT, QUILLMAR.LCK; links followed) that
// belong to another user. Nothing for any other user, who cannot make
// files that are not its own. False, with errno set and the path in
// `failedPath`, when an owner cannot be read.
bool findForeignFiles(Session& session, std::vector<ForeignFile>& found,
                      std::string& failedPath);

// "<path> belongs to <user>; run quillmar as <user> (runuser -u <user> --
// quillmar <pass>)".
std::string foreignFileText(const ForeignFile& file, const char* pass);

// A run as root refuses to work on a node whose files belong to another
// user: one line on standard error for each such file. Failed when there
// is one, or when an owner cannot be read (reported).
Result refuseForeignFiles(Session& session, const char* pass);

}  // namespace quillmar
