// The OUT pass: after a mail session, requests again what did not arrive
// and passes on what did.
#pragma once

namespace quillmar {

struct Session;
enum class Result;

// Walks the pending-request file after a mail session: arrived files are
// passed on, missing ones requested again within their counters. Ok,
// NothingToDo for an empty file, or Failed (messages given).
Result runOutPass(Session& session);

}  // namespace quillmar
