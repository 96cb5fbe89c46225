#include "outpass/out_pass.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "console/info_screen.h"
#include "console/screen.h"
#include "console/text_format.h"
#include "driver/session.h"
#include "inpass/pending_list.h"
#include "outpass/request_again.h"
#include "outpass/transfer.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace quillmar {
namespace {

// A request file is read back in pieces of this many characters when
// looking for a name that is already listed again.
constexpr std::size_t kRequestLinePiece = 24;

// The text without its line end. Every line the IN pass writes ends with
// one; a piece of a longer line, or a last line without one in a file
// edited by hand, keeps all of its characters.
std::string withoutLineEnd(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return std::string(text);
}

// A header ("##" and a request file name, ended by a line end) makes its
// request file the current one.
void takeHeader(Session& s, std::string_view header) {
  const std::size_t nameStart = header.size() < 2 ? header.size() : 2;
  s.currentRequestFile =
      s.settings.outboundDir + withoutLineEnd(header.substr(nameStart));
}

void takeFirstLine(Session& s, const std::string& firstLine) {
  takeHeader(s, firstLine);
  SessionLog::progress(s, format("Processing %s\n", {s.currentRequestFile}));
  showRequestFile(s, false);
}

bool countersInUse(const Settings& settings) {
  return settings.maxCounter > 0;
}

// Sets `arrived` when a file answering to `name` (wildcards allowed) has
// arrived in the inbound directory. A name that is a path stands for no
// file there. False (reported) when the inbound directory could not be
// read: a file that may have arrived is never requested again.
bool hasArrived(Session& s, const std::string& name, bool& arrived) {
  arrived = false;
  if (!isPlainName(name)) return true;
  std::vector<std::string> found;
  if (!searchDirectory(s.fs, s.settings.inboundDir + name,
                       SearchKind::OrdinaryFiles, found)) {
    const int error = errno;
    SessionLog::error(s, format("##ERROR!!: Unable to read the inbound directory :%s\n",
                                {s.settings.inboundDir}));
    explainFailure(s, s.settings.inboundDir, reasonText(error));
    return false;
  }
  arrived = !found.empty();
  return true;
}

// True when the current request file already holds `entry` as one of its
// lines (read in 24-character pieces); logs every match.
bool alreadyRequested(Session& s, const std::string& entry,
                      const std::string& name) {
  if (!currentRequestFileIsPlain(s)) return false;
  std::string text;
  if (readTextFile(s.fs, s.currentRequestFile, text) != ReadStatus::Ok) {
    return false;
  }
  bool found = false;
  PieceReader reader(text);
  std::string piece;
  while (reader.next(kRequestLinePiece, piece)) {
    if (equalsIgnoringCase(piece, entry)) {
      found = true;
      SessionLog::progress(s,
                           format("Found %s in requestfile - passed\n", {name}));
    }
  }
  return found;
}

void passOnReceivedFile(Session& s, std::string& entry,
                        const std::string& name, const std::string& inboundPath,
                        bool& rewriteNeeded) {
  SessionLog::progress(s, format("File %s exists - passed\n", {inboundPath}));
  s.counters.reset(name);
  const std::string destination = s.settings.transferDir + name;
  switch (s.settings.transferMode) {
    case TransferMode::Copy:
      copyReceivedFile(s, inboundPath, destination);
      break;
    case TransferMode::Move:
      // The entry leaves the pending-request file whatever the move gives.
      entry.clear();
      rewriteNeeded = true;
      moveReceivedFile(s, inboundPath, destination);
      break;
    case TransferMode::None:
      break;
  }
}

// Decides for one file entry. Failed when a request again failed.
Result walkFileEntry(Session& s, std::string& entry, bool& rewriteNeeded) {
  const bool isMagic = entry.find('.') == std::string::npos;
  bool needsCounterRow = true;
  bool passed = false;
  const std::string name = withoutLineEnd(entry);
  const std::string inboundPath = s.settings.inboundDir + name;

  if (isMagic) {
    s.counters.reset(name);
    SessionLog::progress(s, format("%s is a Magic - passed\n", {name}));
    return Result::Ok;
  }
  bool arrived = false;
  if (!hasArrived(s, name, arrived)) return Result::Failed;
  if (arrived) {
    passOnReceivedFile(s, entry, name, inboundPath, rewriteNeeded);
    return Result::Ok;
  }
  passed = alreadyRequested(s, entry, name);
  if (!passed && countersInUse(s.settings)) {
    int rowsAtEnd = 0;
    switch (s.counters.countDown(name, rowsAtEnd)) {
      case CountDownResult::NotListed:
        break;
      case CountDownResult::CountedDown:
        needsCounterRow = false;
        break;
      case CountDownResult::AtEnd:
        needsCounterRow = false;
        passed = true;
        for (int i = 0; i < rowsAtEnd; ++i) {
          SessionLog::progress(
              s, format("%s is at end of counter - passed\n", {name}));
        }
        break;
    }
  }
  if (passed) return Result::Ok;
  return requestAgain(s, entry, needsCounterRow);
}

}  // namespace

Result runOutPass(Session& session) {
  Session& s = session;
  PendingList list;
  const Result loaded = PendingList::load(s, list, &takeFirstLine);
  if (loaded != Result::Ok) return loaded;

  bool rewriteNeeded = false;
  for (std::string& entry : list.entries) {
    if (entry.size() >= 2 && entry[0] == '#' && entry[1] == '#') {
      takeHeader(s, entry);
      showRequestFile(s, true);
      SessionLog::progress(s, format("Processing %s\n", {s.currentRequestFile}));
      continue;
    }
    if (walkFileEntry(s, entry, rewriteNeeded) != Result::Ok) {
      return Result::Failed;
    }
  }

  if (countersInUse(s.settings) && CounterTable::save(s) != Result::Ok) {
    s.console.setBackground(Black);
    return Result::Failed;
  }
  s.console.setBackground(Black);
  if (!rewriteNeeded) return Result::Ok;
  return PendingList::rewrite(s, list);
}

}  // namespace quillmar
