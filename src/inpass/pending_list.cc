#include "inpass/pending_list.h"

#include "console/screen.h"
#include "driver/session.h"
#include "platform/console.h"
#include "platform/text_file.h"

namespace quillmar {
namespace {

// Request-file text arrives in pieces of at most this many characters.
constexpr std::size_t kRequestPiece = 14;
// The first line of the pending-request file is read with this limit,
// every further piece with the entry limit.
constexpr std::size_t kFirstLinePiece = 49;
constexpr std::size_t kEntryPiece = 24;

void showRunningCount(Console& console, std::size_t count) {
  console.moveTo(70, kStatusRow);
  console.clearToEndOfRow();
  console.moveTo(75, kStatusRow);
  console.write(Stream::Out, std::to_string(count));
}

}  // namespace

void appendRequestBlock(std::string& out, std::string_view requestFileName,
                        std::string_view requestText) {
  out += "##";
  out += requestFileName;
  out += '\n';
  PieceReader reader(requestText);
  std::string piece;
  while (!reader.atEnd()) {
    if (!reader.next(kRequestPiece, piece)) continue;
    if (piece.back() != '\n') piece += '\n';
    out += piece;
  }
}

Result PendingList::load(Session& session, PendingList& list,
                         FirstLineAction action) {
  list.firstLine.clear();
  list.entries.clear();
  showStatus(session.console, "Reading temporaryfile...");

  std::string bytes;
  const ReadStatus status =
      readWholeFile(session.fs, session.paths.pendingPath, bytes);
  if (status == ReadStatus::OpenFailed) {
    session.console.write(Stream::Err, "\nUnable to open the temporary file\n");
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
    return Result::Failed;
  }

  const std::string text = textFromBytes(bytes);
  PieceReader reader(text);
  // A file that holds no first line at all (only a Ctrl-Z or carriage
  // returns) has nothing to do, like an empty one.
  if (!reader.next(kFirstLinePiece, list.firstLine)) {
    return Result::NothingToDo;
  }
  if (action != nullptr) action(session, list.firstLine);

  std::string piece;
  while (!reader.atEnd()) {
    if (reader.next(kEntryPiece, piece)) list.entries.push_back(piece);
    showRunningCount(session.console, list.entries.size());
  }
  return Result::Ok;
}

Result PendingList::rewrite(Session& session, const PendingList& list) {
  showStatus(session.console, "Updating Quillmar.tmp...\n");
  std::string text = list.firstLine;
  for (const std::string& entry : list.entries) text += entry;
  if (replaceTextFile(session.fs, session.paths.pendingPath, text)) {
    return Result::Ok;
  }
  session.console.write(Stream::Err, "\nUnable to open the temporary file\n");
  SessionLog::error(session, "##ERROR: Unable to update temporary File\n");
  return Result::Failed;
}

}  // namespace quillmar
