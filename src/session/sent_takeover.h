// The records of binkd's hook taken over by OUT. binkd may send a request
// file in the very session an OUT then judges: its record must not wait
// for the next IN, which would bring back a request OUT has finished
// meanwhile (a file that arrived and was passed on would be asked for
// again).
#pragma once

#include <string>
#include <vector>

namespace quillmar {

struct Session;
struct SentRecord;
enum class Result;

// Enters the lines of every record into the pending-request file (under
// their request file's header, each line the block does not hold yet,
// byte for byte; a new block at the end) and removes the records once the
// file is written. Ok when there was nothing to take over; Failed
// (reported) when the records, the outbound trees or the file cannot be
// read, or the file cannot be written (the records stay then).
Result takeOverSentRecords(Session& session);

// Warns (standard error, and the log when open) that `record` names no
// request file of the outbound trees and is left where it is.
void warnRecordLeft(Session& session, const SentRecord& record);

// Removes the records `names` of SENTDIR, now that the pending-request
// file holds their lines. One that cannot be removed fails (reported):
// taken over again after OUT has judged its names, it would make OUT ask
// for them once more.
Result removeTakenRecords(Session& session, const std::vector<std::string>& names);

}  // namespace quillmar
