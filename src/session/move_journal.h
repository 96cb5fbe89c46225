// Moves under way. Before OUT moves a received file it notes the entry
// the file answers in QUILLMAR.MOV beside the real pending-request file;
// the note goes once the pending-request file no longer holds the entry.
// A run stopped in between (killed, a power cut) leaves the note, and the
// next OUT takes an entry it names whose file is no longer in the inbound
// as passed on: the file was moved, it is not asked for again.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/file_system.h"

namespace quillmar {

struct Session;

struct MoveJournal {
  std::string path;
  FileHandle handle = kNoFile;  // open once the first move is noted
  // What a run that did not finish noted: "<header>\n<file name>" (a
  // password after the name is never noted).
  std::unordered_set<std::string> earlier;
  bool existed = false;  // the file was there when the pass began
};

// Where the journal of the session's working files lies.
std::string moveJournalPath(Session& session);

// Reads what an earlier run noted. A journal that is not there holds
// nothing. False, with errno set, when it exists but cannot be read.
bool loadMoveJournal(Session& session, MoveJournal& journal);

// True when an earlier run noted the move of an entry of the file name of
// `requestLine` under the header `header`.
bool movedEarlier(const MoveJournal& journal, std::string_view header,
                  std::string_view requestLine);

// Notes, before the move, the file name of `requestLine` under `header`:
// one write, so a killed process leaves it whole. False, with errno set, when
// the journal cannot be opened or written (it is never opened through a
// symbolic link).
bool noteMove(Session& session, MoveJournal& journal, std::string_view header,
              std::string_view requestLine);

// Flushes what was noted to stable storage. False, with errno set, on
// failure.
bool syncMoveJournal(Session& session, MoveJournal& journal);

// Closes the journal and removes it: the pending-request file no longer
// holds what it noted. False, with errno set, when it cannot be removed.
bool removeMoveJournal(Session& session, MoveJournal& journal);

// As removeMoveJournal, but the notes of a run that did not finish whose
// entries the pending-request file still holds (`stillNoted`, in the
// journal's own text: "##<header>" lines, each followed by its names)
// stay: a node that was busy this time is judged by them next time. The
// journal is then replaced whole. False, with errno set, on failure.
bool finishMoveJournal(Session& session, MoveJournal& journal,
                       std::string_view stillNoted);

}  // namespace quillmar
