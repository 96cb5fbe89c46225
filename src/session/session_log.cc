/*
 * Writes the log and reports failed steps on standard error. Log text goes through `put`, which
 * drops it while `s.log.handle` is kNoFile; `beginPass` and `error` open the log, and `end` closes
 * it. `stepFailed` serves both outputs: message, path and reason on the console, then an error
 * line that may open the log.
 */
#include "session/session_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "console/text_format.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "session/session.h"

namespace quillmar {
namespace {

// The level alone is not enough: it defaults to All even when no log is configured.
bool allLevel(const Session& s) {
  return s.settings.logEnabled && s.settings.logLevel == LogLevel::All;
}

// Must not report through stepFailed: that calls SessionLog::error, which would come back here
// without end, since the handle is still kNoFile.
bool openLog(Session& s) {
  const std::string& name = s.settings.logFile;
  // Cleared so that a failure which sets no errno reads as "unknown error", not as an older one.
  errno = 0;
  const std::optional<std::string> path = resolvePath(s.fs, name);
  if (path && !name.empty()) s.log.handle = s.fs.open(*path, OpenMode::Append);
  if (s.log.handle != kNoFile) return true;
  // Saved before the console write below can change errno.
  const int error = errno;
  s.console.write(Stream::Err, "\nUnable to open/create the logfile\n");
  if (name.empty()) {
    explainFailure(s, s.paths.configPath, "LOGFILE= names no file");
  } else {
    explainFailure(s, name, reasonText(error));
  }
  return false;
}

// A failed write to the log is not reported: the log is a record, not a
// step of the run.
void put(Session& s, std::string_view text) {
  if (s.log.isOpen()) s.fs.write(s.log.handle, toCrLf(printable(text)));
}

// The configuration's warnings follow the header of a pass (or, when an
// error line opens the log, come before that line), at either level, so
// the log shows what the sysop is warned about beside what went wrong.
void putWarnings(Session& s) {
  for (const std::string& w : s.warnings) put(s, "##WARNING: " + w + "\n");
}

}  // namespace

void explainFailure(Session& s, std::string_view path,
                    std::string_view reason) {
  std::string line = "quillmar: ";
  line += printableName(path);
  line += ": ";
  line += reason;
  line += '\n';
  s.console.write(Stream::Err, line);
}

Result inboundUnreadable(Session& s, int error) {
  return stepFailed(
      s, "Unable to read the inbound directory (" + s.settings.inboundDir + ")",
      s.settings.inboundDir, error);
}

Result stepFailed(Session& s, std::string_view message, std::string_view path,
                  int error) {
  const std::string text(message);
  s.console.write(Stream::Err, "\n" + text + "\n");
  explainFailure(s, path, reasonText(error));
  // The result is dropped: openLog itself reports a log that cannot be opened, and the step has
  // failed either way.
  SessionLog::error(s, "##ERROR!!: " + text + "\n");
  return Result::Failed;
}

std::string reasonText(int error) {
  // Zero gets its own text because strerror(0) would not name a failure.
  return error == 0 ? std::string("unknown error") : std::strerror(error);
}

// A weekday outside 0 to 6 shows as Sun and a month outside 1 to 12 as Jan, so the tables are not
// read past their ends. Weekday 3, month 1, day 5, 09:04:07 in 2000 gives "Wed Jan 05 09:04:07
// 2000".
std::string dateText(const LocalTime& t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                          "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                            "May", "Jun", "Jul", "Aug",
                                            "Sep", "Oct", "Nov", "Dec"};
  const int weekday = (t.weekday >= 0 && t.weekday <= 6) ? t.weekday : 0;
  const int month = (t.month >= 1 && t.month <= 12) ? t.month : 1;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %s %02d %02d:%02d:%02d %04d",
                kDays[weekday], kMonths[month - 1], t.day, t.hour, t.minute,
                t.second, t.year);
  return buffer;
}

Result SessionLog::beginPass(Session& s, PassLabel label) {
  if (!allLevel(s)) return Result::Ok;
  if (!openLog(s)) return Result::Failed;
  put(s, std::string("\nQuillmar ") + kVersion + " ");
  put(s, " started on " + dateText(s.clock.now()) + " for \n" +
             (label == PassLabel::In ? "IN-Linking:\n" : "OUT-Linking:\n"));
  putWarnings(s);
  return Result::Ok;
}

bool SessionLog::logsProgress(const Session& s) { return allLevel(s); }

void SessionLog::progress(Session& s, std::string_view line) {
  if (allLevel(s)) put(s, line);
}

Result SessionLog::error(Session& s, std::string_view line) {
  if (!s.settings.logEnabled) return Result::Ok;
  if (!s.log.isOpen()) {
    if (!openLog(s)) return Result::Failed;
    // Written only when this line opened the log; one opened by beginPass already holds them.
    putWarnings(s);
  }
  put(s, line);
  return Result::Ok;
}

void SessionLog::writeIfOpen(Session& s, std::string_view text) {
  put(s, text);
}

void SessionLog::end(Session& s) {
  if (!s.log.isOpen()) return;
  put(s, "End of session...\n");
  s.fs.close(s.log.handle);
  // Later writes are then dropped by `put`, and a second call returns at once.
  s.log.handle = kNoFile;
}

}  // namespace quillmar
