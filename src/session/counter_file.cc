/*
 * Moves the counter table between its file and session.counters. A load that fails on an existing
 * file still returns Ok but leaves a mark and the errno in the table; checkCountersReadable turns
 * that mark into a reported failure, and saveCounters does not write while it is set. The load
 * therefore has to come before the other two.
 */
#include "session/counter_file.h"

#include <cerrno>

#include "console/screen.h"
#include "platform/console.h"
#include "platform/text_file.h"
#include "session/session.h"

namespace quillmar {

Result loadCounters(Session& session) {
  showStatus(session.console, "Reading counterfile...");
  CounterTable& table = session.counters;
  table.rows.clear();
  table.unreadable = false;
  table.readError = 0;
  std::string bytes;
  const ReadStatus status =
      readWholeFile(session.fs, session.paths.counterPath, bytes);
  // Kept at once, since a later call may change errno.
  const int error = errno;
  // Only a file that is not there means "no counters yet".
  if (status == ReadStatus::OpenFailed && error == ENOENT) return Result::Ok;
  if (status != ReadStatus::Ok) {
    table.unreadable = true;
    table.readError = error;
    return Result::Ok;
  }
  table.rows = parseCounterText(textFromBytes(bytes));
  table.index = CounterIndex();
  return Result::Ok;
}

Result checkCountersReadable(Session& session) {
  if (!session.counters.unreadable) return Result::Ok;
  session.console.write(Stream::Err, "\nError while reading the counterfile\n");
  explainFailure(session, session.paths.counterPath,
                 reasonText(session.counters.readError));
  SessionLog::error(session, "##ERROR!!: Error while reading the counterfile\n");
  return Result::Failed;
}

Result saveCounters(Session& session) {
  showStatus(session.console, "Writing new counterfile");
  const CounterTable& table = session.counters;
  // An unreadable table skips the write and reports the errno kept from the load; a failed
  // replacement puts its own errno here instead.
  int error = table.readError;
  if (!table.unreadable) {
    if (replaceTextFile(session.fs, session.paths.counterPath,
                        formatCounterText(table.rows))) {
      return Result::Ok;
    }
    error = errno;
  }
  // When the log cannot take the message, the save ends here without its own console text.
  if (SessionLog::error(session,
                        "##ERROR!!: Unable to write new counterfile :\n") !=
      Result::Ok) {
    return Result::Failed;
  }
  session.console.write(Stream::Err, "\nUnable to write new counterfile\n");
  explainFailure(session, session.paths.counterPath, reasonText(error));
  return Result::Failed;
}

}  // namespace quillmar
