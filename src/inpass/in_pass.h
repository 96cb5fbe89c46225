// The IN pass: before a mail session, remembers every pending request.
#pragma once

namespace quillmar {

struct Session;
enum class Result;

// Collects every request file of the outbound directory into the
// pending-request file and, with AUTOREORG, cleans the counter file.
// Ok or Failed (messages given).
Result runInPass(Session& session);

}  // namespace quillmar
