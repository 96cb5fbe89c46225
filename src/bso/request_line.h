#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// A request line names a file and may carry more after it: a password
// ("NODELIST.ZIP !secret") or an update time ("FILES.ZIP +1734000000").
// Request files and the pending-request file are read one whole line at a
// time; only configuration lines have a length limit.

// The text without its line end. A text without one keeps every character.
std::string_view withoutLineEnd(std::string_view text);

// The file name of a request line: its first word, after leading blanks
// and tabs, up to the next blank or tab. Everything after it (a password)
// is never shown or logged.
std::string_view requestFileName(std::string_view requestLine);

// The text as whole lines, each with its line feed; a last line without
// one keeps every character. An empty text gives no line.
std::vector<std::string> wholeLines(std::string_view text);

// The first whole line of `text` (as wholeLines gives it), taken off the
// front of `text`; empty once `text` is.
std::string_view nextWholeLine(std::string_view& text);

// True for a line that the pending-request file would read back as a
// header ("##" and a request file's name).
bool isHeaderLine(std::string_view line);

// The request file name a header line gives: the text after its "##",
// without its line end.
std::string_view headerName(std::string_view header);

}  // namespace quillmar
