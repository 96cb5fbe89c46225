#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace quillmar {

// Adds `lines` (whole lines, each ending with "\n"; stored as CR LF) to the
// request file at `path`, which is created when missing. The text is never
// glued to a last line without its line end, and goes in place of a DOS
// end-of-file mark (Ctrl-Z and nothing but line ends after it), or before
// a Ctrl-Z that other bytes follow, so every reader of the text sees it.
// A symbolic link in the last component is refused. False, with errno
// set, when the file cannot be read or written; a file that exists but
// cannot be read gets nothing.
bool addRequestLines(FileSystem& fs, const std::string& path,
                     std::string_view lines);

// Takes out of the request file at `path` every line whose file name is
// one of `names` (ASCII letter case ignored), as the text rules read it
// (carriage returns dropped, nothing after a Ctrl-Z), and replaces the
// file in one step; every other byte stays as it was. A file left without
// anything but line ends, blanks and Ctrl-Z is removed instead, and
// `fileRemoved` set. `removed` receives the lines taken out, without line
// ends. Nothing is done through a symbolic link (ELOOP), and a file that
// does not exist holds no line. False, with errno set, when it cannot be
// read, replaced or removed; it stays as it was then.
bool withdrawRequestLines(FileSystem& fs, const std::string& path,
                          const std::vector<std::string>& names,
                          std::vector<std::string>& removed, bool& fileRemoved);

enum class FlowFileResult { Exists, Created, SearchFailed, CreateFailed };

// Makes sure `dir` holds a flow file of any flavour (".?lo", any letter
// case) for the node `base`: creates `flowPath` (never through a symbolic
// link) when it holds none. After a failure errno tells why.
FlowFileResult makeFlowFile(FileSystem& fs, const std::string& dir,
                            const std::string& base,
                            const std::string& flowPath);

}  // namespace quillmar
