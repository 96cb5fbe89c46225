#pragma once

#include <string>

namespace quillmar {

struct Session;
enum class Result;

// Asks for a missing file once more: appends `entry` (at most 14
// characters, always ending with a line end) to the current request file,
// creates the flow file when the outbound directory holds none for it, and
// starts a counter row when `needsCounterRow` and the counter is not
// endless. Ok, or Failed (messages given).
Result requestAgain(Session& session, const std::string& entry,
                    bool needsCounterRow);

// True when the current request file is a file directly inside the
// outbound directory: a header naming a path ("a/b", "." or "..") names no
// request file.
bool currentRequestFileIsPlain(const Session& session);

}  // namespace quillmar
