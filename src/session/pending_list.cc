#include "session/pending_list.h"

#include <cerrno>
#include <unordered_set>

#include "bso/request_line.h"
#include "console/screen.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "session/session.h"

namespace quillmar {
namespace {

// One terminal update per count.
void showRunningCount(Console& console, std::size_t count) {
  console.holdDrawing();
  console.moveTo(70, kStatusRow);
  console.clearToEndOfRow();
  console.moveTo(75, kStatusRow);
  console.write(Stream::Out, std::to_string(count));
  console.releaseDrawing();
}

// Why the OUT pass finds no pending-request file: the IN pass was not run.
constexpr const char* kRunInFirst =
    "missing - run \"quillmar IN\" before the session";

}  // namespace

void appendRequestBlock(std::string& out, std::string_view requestFileName,
                        std::string_view requestText,
                        const std::vector<std::string>& carried) {
  out += "##";
  out += requestFileName;
  out += '\n';
  // The lines of the block, kept only when entries are carried over: one
  // is added unless the block already holds that very line (two names
  // that differ in letter case are two files).
  std::unordered_set<std::string> listed;
  for (std::string& line : wholeLines(requestText)) {
    // A line read back as a header would send every later name of the
    // block to another request file.
    if (isHeaderLine(line)) continue;
    if (!carried.empty()) listed.emplace(withoutLineEnd(line));
    if (line.back() != '\n') line += '\n';
    out += line;
  }
  for (const std::string& line : carried) {
    if (line.empty() || isHeaderLine(line) ||
        !listed.emplace(withoutLineEnd(line)).second) {
      continue;
    }
    out += line;
    if (line.back() != '\n') out += '\n';
  }
}

std::vector<PendingBlock> pendingBlocks(std::string_view text) {
  std::vector<PendingBlock> blocks;
  bool first = true;
  for (std::string& line : wholeLines(text)) {
    if (first || isHeaderLine(line)) {
      blocks.push_back({std::string(headerName(line)), {}});
      first = false;
    } else {
      blocks.back().entries.push_back(std::move(line));
    }
  }
  return blocks;
}

bool replacePendingFile(FileSystem& fs, const std::string& path,
                        std::string_view text) {
  return replaceTextFile(fs, path, text, Links::Follow, 0007);
}

bool parsePendingText(std::string_view text, PendingList& list) {
  list.firstLine.clear();
  list.entries = wholeLines(text);
  if (list.entries.empty()) return false;
  list.firstLine = std::move(list.entries.front());
  list.entries.erase(list.entries.begin());
  return true;
}

Result PendingList::load(Session& session, PendingList& list,
                         FirstLineAction action) {
  list.firstLine.clear();
  list.entries.clear();
  showStatus(session.console, "Reading temporaryfile...");

  std::string bytes;
  const ReadStatus status =
      readWholeFile(session.fs, session.paths.pendingPath, bytes);
  const int error = errno;
  if (status == ReadStatus::OpenFailed) {
    session.console.write(Stream::Err, "\nUnable to open the temporary file\n");
    explainFailure(session, session.paths.pendingPath,
                   error == ENOENT ? kRunInFirst : reasonText(error));
    SessionLog::error(session, "##ERROR: Unable to open temporary File\n");
    return Result::Failed;
  }
  if (SessionLog::beginPass(session, PassLabel::Out) != Result::Ok) {
    return Result::Failed;
  }
  if (status == ReadStatus::Ok && bytes.empty()) return Result::NothingToDo;
  // A read error anywhere fails the load: a list missing its end must not
  // be walked, nor written back over the file.
  if (status == ReadStatus::ReadFailed) {
    if (SessionLog::error(
            session, "##ERROR!!: Error while reading the temporaryfile\n") !=
        Result::Ok) {
      return Result::Failed;
    }
    session.console.write(Stream::Err,
                          "\nError while reading the temporaryfile\n");
    explainFailure(session, session.paths.pendingPath, reasonText(error));
    return Result::Failed;
  }

  // A file that holds no first line at all (only a Ctrl-Z or carriage
  // returns) has nothing to do, like an empty one.
  if (!parsePendingText(textFromBytes(bytes), list)) return Result::NothingToDo;
  if (action != nullptr) action(session, list.firstLine);
  // The running count is part of the screen: without one it would only
  // leave stray digits in a cron mail.
  if (session.console.hasScreen()) {
    for (std::size_t i = 1; i <= list.entries.size(); ++i) {
      showRunningCount(session.console, i);
    }
  }
  return Result::Ok;
}

Result PendingList::rewrite(Session& session, const PendingList& list) {
  showStatus(session.console, "Updating Quillmar.tmp...\n");
  // A header goes with the last entry under it.
  std::string text;
  std::string_view header = list.firstLine;
  for (const std::string& entry : list.entries) {
    if (entry.empty()) continue;
    if (isHeaderLine(entry)) {
      header = entry;
      continue;
    }
    if (!header.empty()) {
      text += header;
      header = {};
    }
    text += entry;
  }
  if (replacePendingFile(session.fs, session.paths.pendingPath, text)) {
    return Result::Ok;
  }
  const int error = errno;
  session.console.write(Stream::Err, "\nUnable to open the temporary file\n");
  explainFailure(session, session.paths.pendingPath, reasonText(error));
  SessionLog::error(session, "##ERROR: Unable to update temporary File\n");
  return Result::Failed;
}

}  // namespace quillmar
