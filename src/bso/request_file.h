#pragma once

#include <string>
#include <string_view>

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

enum class FlowFileResult { Exists, Created, SearchFailed, CreateFailed };

// Makes sure `dir` holds a flow file of any flavour (".?lo", any letter
// case) for the node `base`: creates `flowPath` (never through a symbolic
// link) when it holds none. After a failure errno tells why.
FlowFileResult makeFlowFile(FileSystem& fs, const std::string& dir,
                            const std::string& base,
                            const std::string& flowPath);

}  // namespace quillmar
