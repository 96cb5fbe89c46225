#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace quillmar {

struct Session;
enum class Result;

enum class PassLabel { In, Out };

// The optional log file. It is opened at most once per run (by the start
// of a pass at level All, or by the first error line) and closed only by
// `end`. With no log configured every operation does nothing.
struct SessionLog {
  FileHandle handle = kNoFile;

  bool isOpen() const { return handle != kNoFile; }

  // At level All: opens the log and writes the pass header. Failed when
  // the log cannot be opened (reported on standard error).
  static Result beginPass(Session& session, PassLabel label);
  // At level All: writes `line`.
  static void progress(Session& session, std::string_view line);
  // True at level All: a pass that logs a line for each of many entries
  // makes the line only then.
  static bool logsProgress(const Session& session);
  // At either level: opens the log when needed, then writes `line`.
  // Failed when the log cannot be opened (reported on standard error).
  static Result error(Session& session, std::string_view line);
  // Writes `text` when the log is open.
  static void writeIfOpen(Session& session, std::string_view text);
  // When the log is open: writes "End of session..." and closes it.
  static void end(Session& session);
};

// Follows a failure message with one line on standard error that names
// the path the failing step used and why it failed:
// "quillmar: <path>: <reason>".
void explainFailure(Session& session, std::string_view path,
                    std::string_view reason);
// Reports on standard error, with explainFailure's line, and in the log at
// either level that the inbound directory could not be read (`error`
// tells why). Failed.
Result inboundUnreadable(Session& session, int error);

// Reports a failed step: "\n<message>\n" on standard error, then
// explainFailure's line for `path` and `error`, and "##ERROR!!: <message>"
// in the log at either level. Failed.
Result stepFailed(Session& session, std::string_view message,
                  std::string_view path, int error);

// The system's text for an error number, as explainFailure shows it.
std::string reasonText(int error);

// "Www Mmm dd hh:mm:ss yyyy" in English names.
std::string dateText(const LocalTime& time);

}  // namespace quillmar
