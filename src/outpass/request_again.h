#pragma once

#include <string>
#include <string_view>

namespace quillmar {

struct Session;
struct RequestFileLines;
enum class Result;

// Asks for a missing file once more: appends the whole `requestLine`
// (without its line end; a password after the file name travels with it)
// and a line end to the current request file, creates the flow file when
// the outbound directory holds none for it, and starts a counter row for
// the line's file name when `needsCounterRow` and the counter is not
// endless. Ok, or Failed (messages given). `kept`, when it holds the
// lines of the current request file, saves reading that file and searching
// for its flow file again, and learns the added line.
Result requestAgain(Session& session, std::string_view requestLine,
                    bool needsCounterRow, RequestFileLines* kept = nullptr);

// Reports that the current request file cannot be used (read or appended
// to), `reason` naming why. Always Failed.
Result requestFileFailed(Session& session, std::string_view reason);

// True when the current request file is a file directly inside the
// outbound directory: a header naming a path ("a/b", "." or "..") names no
// request file.
bool currentRequestFileIsPlain(const Session& session);

// The reason given for a header that names no request file.
inline constexpr const char* kNotInOutbound =
    "not a file name in the outbound directory";

}  // namespace quillmar
