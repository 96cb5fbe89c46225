#include "inpass/in_pass.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "bso/outbound_tree.h"
#include "bso/request_line.h"
#include "console/screen.h"
#include "console/text_format.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "session/counter_file.h"
#include "session/info_screen.h"
#include "session/pending_list.h"
#include "session/session.h"

namespace quillmar {
namespace {

// The pending-request file cannot be written or read back. The log gets
// the message too, so it never shows a normal-looking block for a failed
// run.
Result pendingFileFailed(Session& s, int error) {
  s.console.write(Stream::Err, "\nUnable to open the temporary file\n");
  explainFailure(s, s.paths.pendingPath, reasonText(error));
  SessionLog::error(s, "##ERROR!!: Unable to open the temporary file\n");
  return Result::Failed;
}

// Reports a request file (or the outbound directory, when it cannot be
// searched) that cannot be read.
Result requestFileFailed(Session& s, const std::string& path,
                         const std::string& reasonPath,
                         std::string_view reason) {
  s.console.write(Stream::Err,
                  format("\nUnable to open the requestfile (%s)\n", {path}));
  explainFailure(s, reasonPath, reason);
  SessionLog::error(s,
                    format("##ERROR!!: Unable to open requestfile :%s\n", {path}));
  return Result::Failed;
}

void showCurrentRequestFile(Session& s) {
  Console& c = s.console;
  c.setForeground(White);
  c.setBackground(Blue);
  c.moveTo(2, 6);
  c.print("Outbound Requestfile:\n");
  showRequestFile(s, true);
}

// Collects the block of every request file of one directory into
// `pending`.
Result collectDirectory(Session& s, const OutboundDir& dir,
                        std::string& pending) {
  const std::string pattern = dir.dir + "*.req";
  std::vector<std::string> names;
  if (!searchDirectory(s.fs, pattern, SearchKind::OrdinaryFiles, names)) {
    // Not one request file can be read: no pending names must be taken
    // from an outbound directory that could not be searched.
    const int error = errno;
    return requestFileFailed(s, pattern, dir.dir, reasonText(error));
  }
  for (const std::string& name : names) {
    s.currentRequestFile = dir.dir + name;
    SessionLog::progress(
        s, format("Reading Requestfile :%s\n", {s.currentRequestFile}));
    showCurrentRequestFile(s);

    // A name holding a line end or a Ctrl-Z cannot stand on a header line
    // of the pending-request file: it would split the line or end the
    // file there for the OUT pass. It is refused like an unreadable file.
    if (name.find_first_of("\n\r\x1a") != std::string::npos) {
      return requestFileFailed(s, s.currentRequestFile, s.currentRequestFile,
                               "a line end or Ctrl-Z in the name");
    }
    std::string text;
    if (readTextFile(s.fs, s.currentRequestFile, text) != ReadStatus::Ok) {
      const int error = errno;
      return requestFileFailed(s, s.currentRequestFile, s.currentRequestFile,
                               reasonText(error));
    }
    appendRequestBlock(pending, headerName(dir, name), text);
  }
  return Result::Ok;
}

// Collects the block of every request file into `pending`, directory by
// directory in the order of the outbound list. Nothing is written here: a
// failure midway must leave the old pending-request file.
Result collectRequestFiles(Session& s, std::string& pending) {
  const Settings& set = s.settings;
  std::string failedDir;
  if (!listOutbounds(s.fs, set.outboundDir,
                     set.binkdConfigPath.empty() ? nullptr : &set.binkd,
                     s.outbounds, failedDir)) {
    const int error = errno;
    return requestFileFailed(s, failedDir, failedDir, reasonText(error));
  }
  for (const OutboundDir& dir : s.outbounds.dirs) {
    if (collectDirectory(s, dir, pending) != Result::Ok) return Result::Failed;
  }
  return Result::Ok;
}

// The names a counter row may carry to stay: the file name of every
// request line, and every header line whole.
std::vector<std::string> pendingNames(std::string_view text) {
  std::vector<std::string> names;
  for (const std::string& line : wholeLines(text)) {
    const std::string_view content = withoutLineEnd(line);
    names.emplace_back(isHeaderLine(content) ? content
                                             : requestFileName(content));
  }
  return names;
}

Result cleanCounters(Session& s) {
  std::string text;
  const ReadStatus status = readTextFile(s.fs, s.paths.pendingPath, text);
  const int error = errno;
  if (status == ReadStatus::OpenFailed) return pendingFileFailed(s, error);
  if (status == ReadStatus::ReadFailed) {
    if (SessionLog::error(
            s, "##ERROR!!: Error while reading the temporaryfile\n") !=
        Result::Ok) {
      return Result::Failed;
    }
    s.console.write(Stream::Err, "\nError while reading the temporaryfile\n");
    explainFailure(s, s.paths.pendingPath, reasonText(error));
    return Result::Failed;
  }

  const int cleaned = s.counters.clean(pendingNames(text));
  for (int i = 0; i < cleaned; ++i) {
    SessionLog::progress(s, "Counterfile cleaned...\n");
  }

  if (saveCounters(s) != Result::Ok) {
    s.console.write(Stream::Err, "Unable to create new counterfile");
    SessionLog::error(s, "##ERROR!!: Unable to create new counterfile :\n");
    return Result::Failed;
  }
  return Result::Ok;
}

}  // namespace

Result runInPass(Session& s) {
  showStatus(s.console, "IN-Linking processing...");
  if (checkCountersReadable(s) != Result::Ok) return Result::Failed;
  if (SessionLog::beginPass(s, PassLabel::In) != Result::Ok) {
    return Result::Failed;
  }
  std::string pending;
  if (collectRequestFiles(s, pending) != Result::Ok) return Result::Failed;
  // Written whole or not at all; a working file that is a symbolic link
  // is replaced at its target.
  if (!replaceTextFile(s.fs, s.paths.pendingPath, pending)) {
    const int error = errno;
    return pendingFileFailed(s, error);
  }

  if (s.settings.autoReorg && cleanCounters(s) != Result::Ok) {
    return Result::Failed;
  }
  s.console.setBackground(Black);
  return Result::Ok;
}

}  // namespace quillmar
