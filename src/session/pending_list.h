#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace quillmar {

struct Session;
enum class Result;

// Appends to `out` the block of one request file: "##" and its name, then
// every line of its text whole, each ending with a line feed; a line that
// begins with "##" is left out. Then each of the `carried` entries (whole
// lines kept from the pending-request file before) that no earlier line
// of the block equals byte for byte, line ends not counted.
// Line ends are "\n" here; they are stored as CR LF.
void appendRequestBlock(std::string& out, std::string_view requestFileName,
                        std::string_view requestText,
                        const std::vector<std::string>& carried = {});

// The entries of a pending-request file under one header: the request
// file's name and each entry whole, line end included.
struct PendingBlock {
  std::string requestFileName;
  std::vector<std::string> entries;
};

// The blocks of the text of a pending-request file (carriage returns
// already dropped), read as the OUT pass reads it: the first line is the
// first header, whatever it begins with.
std::vector<PendingBlock> pendingBlocks(std::string_view text);

// The pending-request file as the OUT pass loads it.
struct PendingList {
  // The first line as read, line end included.
  std::string firstLine;
  // Every further line whole, line end included, in file order. An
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
  // Writes `list` back atomically, emptied entries left out, and every
  // header that no entry follows any more. Failed (messages given) when
  // the file cannot be written.
  static Result rewrite(Session& session, const PendingList& list);
};

// Replaces the pending-request file at `path` with `text` ("\n" line
// ends), whole or not at all (replaceTextFile). It holds the passwords of
// request lines: whatever mode the file had (older versions left 0664 or
// 0644 under a umask of 002), the new one is never readable or writable
// by others. False, with errno set, on failure.
bool replacePendingFile(FileSystem& fs, const std::string& path,
                        std::string_view text);

// Splits the text of a pending-request file (carriage returns already
// dropped) into its first line and its entries. False when the text holds
// no line at all.
bool parsePendingText(std::string_view text, PendingList& list);

}  // namespace quillmar
