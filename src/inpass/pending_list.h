#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

struct Session;
enum class Result;

// Appends to `out` the block of one request file: "##" and its name, then
// its text in pieces of at most 14 characters, each ending with a line
// feed. Line ends are "\n" here; they are stored as CR LF.
void appendRequestBlock(std::string& out, std::string_view requestFileName,
                        std::string_view requestText);

// The pending-request file as the OUT pass loads it.
struct PendingList {
  // The first line as read (at most 49 characters, line end included).
  std::string firstLine;
  // Every further piece of at most 24 characters, in file order. An
  // emptied entry is left out by `rewrite`.
  std::vector<std::string> entries;

  std::size_t entryCount() const { return entries.size(); }

  // Called once with the first line, before the entries are read.
  using FirstLineAction = void (*)(Session& session,
                                   const std::string& firstLine);

  // Loads session.paths.pendingPath into `list`, beginning the OUT pass in
  // the session log. NothingToDo for an empty file; Failed (messages
  // given) when it cannot be opened or read, or the log cannot be begun.
  static Result load(Session& session, PendingList& list,
                     FirstLineAction action);
  // Writes `list` back atomically, emptied entries left out. Failed
  // (messages given) when the file cannot be written.
  static Result rewrite(Session& session, const PendingList& list);
};

}  // namespace quillmar
