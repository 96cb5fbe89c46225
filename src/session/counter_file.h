#pragma once

namespace quillmar {

struct Session;
enum class Result;

// Reads the counter file (session.paths.counterPath) into
// session.counters. A missing file leaves the table empty; one that exists
// but cannot be read marks the table `unreadable`, without a message (test
// mode loads it too, and a pass reports it with checkCountersReadable).
// Always Ok.
Result loadCounters(Session& session);
// Failed, reported on standard error and in the log, when the counter
// file could not be read at load; Ok otherwise. Called first by each
// pass, so no counter is lost by a pass that would write it back.
Result checkCountersReadable(Session& session);
// Replaces the counter file with the rows above 0, atomically. Failed
// (messages given) when it cannot be written; the old file then stays.
Result saveCounters(Session& session);

}  // namespace quillmar
