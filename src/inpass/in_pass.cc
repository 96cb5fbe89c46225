#include "inpass/in_pass.h"

#include <string>
#include <vector>

#include "console/info_screen.h"
#include "console/screen.h"
#include "console/text_format.h"
#include "driver/session.h"
#include "inpass/pending_list.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace quillmar {
namespace {

// Pending names for the counter cleaning are read in pieces of this many
// characters, less the last character of each.
constexpr std::size_t kPendingNamePiece = 19;

Result pendingFileFailed(Session& s) {
  s.console.write(Stream::Err, "\nUnable to open the temporary file\n");
  return Result::Failed;
}

// Reports a request file (or the outbound directory, when it cannot be
// searched) that cannot be read.
Result requestFileFailed(Session& s, const std::string& path) {
  s.console.write(Stream::Err,
                  format("\nUnable to open the requestfile (%s)\n", {path}));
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

// Copies every request file into the open pending-request file, block by
// block, so the blocks before a failing request file stay written.
Result collectRequestFiles(Session& s, FileHandle pending) {
  const std::string pattern = s.settings.outboundDir + "*.req";
  std::vector<std::string> names;
  if (!searchDirectory(s.fs, pattern, SearchKind::OrdinaryFiles, names)) {
    // Not one request file can be read: no pending names must be taken
    // from an outbound directory that could not be searched.
    return requestFileFailed(s, pattern);
  }
  for (const std::string& name : names) {
    s.currentRequestFile = s.settings.outboundDir + name;
    SessionLog::progress(
        s, format("Reading Requestfile :%s\n", {s.currentRequestFile}));
    showCurrentRequestFile(s);

    // A name holding a line end or a Ctrl-Z cannot stand on a header line
    // of the pending-request file: it would split the line or end the
    // file there for the OUT pass. It is refused like an unreadable file.
    std::string text;
    if (name.find_first_of("\n\r\x1a") != std::string::npos ||
        readTextFile(s.fs, s.currentRequestFile, text) != ReadStatus::Ok) {
      return requestFileFailed(s, s.currentRequestFile);
    }
    std::string block;
    appendRequestBlock(block, name, text);
    if (!s.fs.write(pending, toCrLf(block))) return pendingFileFailed(s);
  }
  return Result::Ok;
}

Result cleanCounters(Session& s) {
  std::string text;
  const ReadStatus status = readTextFile(s.fs, s.paths.pendingPath, text);
  if (status == ReadStatus::OpenFailed) return pendingFileFailed(s);
  if (status == ReadStatus::ReadFailed) {
    if (SessionLog::error(
            s, "##ERROR!!: Error while reading the temporaryfile\n") !=
        Result::Ok) {
      return Result::Failed;
    }
    s.console.write(Stream::Err, "\nError while reading the temporaryfile\n");
    return Result::Failed;
  }

  std::vector<std::string> pendingNames;
  PieceReader reader(text);
  std::string piece;
  while (reader.next(kPendingNamePiece, piece)) {
    piece.pop_back();
    pendingNames.push_back(piece);
  }
  const int cleaned = s.counters.clean(pendingNames);
  for (int i = 0; i < cleaned; ++i) {
    SessionLog::progress(s, "Counterfile cleaned...\n");
  }

  if (CounterTable::save(s) != Result::Ok) {
    s.console.write(Stream::Err, "Unable to create new counterfile");
    SessionLog::error(s, "##ERROR!!: Unable to create new counterfile :\n");
    return Result::Failed;
  }
  return Result::Ok;
}

}  // namespace

Result runInPass(Session& s) {
  showStatus(s.console, "IN-Linking processing...");

  const std::optional<std::string> pendingPath =
      resolvePath(s.fs, s.paths.pendingPath);
  const FileHandle pending =
      pendingPath ? s.fs.open(*pendingPath, OpenMode::CreateOrTruncate)
                  : kNoFile;
  if (pending == kNoFile) return pendingFileFailed(s);
  if (SessionLog::beginPass(s, PassLabel::In) != Result::Ok) {
    s.fs.close(pending);
    return Result::Failed;
  }
  const Result collected = collectRequestFiles(s, pending);
  const bool synced = collected == Result::Ok && s.fs.sync(pending);
  const bool closed = s.fs.close(pending) && synced;
  if (collected != Result::Ok) return collected;
  // The blocks are only safely in the file once it is flushed and closed.
  if (!closed) return pendingFileFailed(s);

  if (s.settings.autoReorg && cleanCounters(s) != Result::Ok) {
    return Result::Failed;
  }
  s.console.setBackground(Black);
  return Result::Ok;
}

}  // namespace quillmar
