/*
 * Keeps moves in progress in a text file, so that a later run can recognise what an interrupted
 * one had begun. `loadMoveJournal` turns earlier notes into a set that `movedEarlier` searches,
 * while `noteMove` appends new ones through a handle opened at the first note. New notes reach the
 * file only, not that set. `finishMoveJournal` removes or replaces the file, closing the handle
 * first.
 */
#include "session/move_journal.h"

#include <cerrno>

#include "bso/request_line.h"
#include "platform/text_file.h"
#include "session/pending_list.h"
#include "session/run_guard.h"
#include "session/session.h"

namespace quillmar {
namespace {

constexpr const char* kJournalName = "QUILLMAR.MOV";

// An entry is known by its header and its file name: a password after
// the name is never written down here.
std::string key(std::string_view header, std::string_view requestLine) {
  std::string k(header);
  k += '\n';
  k += requestFileName(withoutLineEnd(requestLine));
  return k;
}

}  // namespace

std::string moveJournalPath(Session& s) {
  return besidePendingFile(s, kJournalName);
}

bool loadMoveJournal(Session& s, MoveJournal& journal) {
  journal.path = moveJournalPath(s);
  journal.earlier.clear();
  std::string text;
  const ReadStatus status = readTextFile(s.fs, journal.path, text);
  if (status == ReadStatus::OpenFailed && errno == ENOENT) return true;
  if (status != ReadStatus::Ok) return false;
  // Lets `removeMoveJournal` delete a leftover file even when this run notes no move and so opens
  // no handle.
  journal.existed = true;
  for (const PendingBlock& block : pendingBlocks(text)) {
    for (const std::string& entry : block.entries) {
      journal.earlier.insert(key(block.requestFileName, entry));
    }
  }
  return true;
}

bool movedEarlier(const MoveJournal& journal, std::string_view header,
                  std::string_view requestLine) {
  return !journal.earlier.empty() &&
         journal.earlier.count(key(header, requestLine)) > 0;
}

bool noteMove(Session& s, MoveJournal& journal, std::string_view header,
              std::string_view requestLine) {
  if (journal.handle == kNoFile) {
    if (journal.path.empty()) journal.path = moveJournalPath(s);
    journal.handle = s.fs.open(journal.path, OpenMode::AppendNoFollow);
    if (journal.handle == kNoFile) return false;
  }
  // Each note repeats its header, so it can be appended whatever stands before it: `NODELIST.ZIP
  // !secret` under `00010002.REQ` becomes the lines `##00010002.REQ` and `NODELIST.ZIP`.
  std::string text = "##";
  text += header;
  text += '\n';
  text += requestFileName(withoutLineEnd(requestLine));
  text += '\n';
  return s.fs.write(journal.handle, toCrLf(text));
}

bool syncMoveJournal(Session& s, MoveJournal& journal) {
  return journal.handle == kNoFile || s.fs.sync(journal.handle);
}

bool removeMoveJournal(Session& s, MoveJournal& journal) {
  if (journal.handle != kNoFile) {
    s.fs.close(journal.handle);
    journal.handle = kNoFile;
  } else if (!journal.existed) {
    return true;
  }
  // A file already gone counts as removed. On another error `existed` and `earlier` stay as they
  // were.
  if (!s.fs.remove(journal.path) && errno != ENOENT) return false;
  journal.existed = false;
  journal.earlier.clear();
  return true;
}

bool finishMoveJournal(Session& s, MoveJournal& journal,
                       std::string_view stillNoted) {
  if (stillNoted.empty()) return removeMoveJournal(s, journal);
  if (journal.handle != kNoFile) {
    s.fs.close(journal.handle);
    journal.handle = kNoFile;
  }
  // This drops the notes of the present run too, so `stillNoted` must hold all that is to survive.
  return replaceTextFile(s.fs, journal.path, stillNoted, Links::Refuse);
}

}  // namespace quillmar
