// What placing a request and withdrawing one share: the run that holds
// the lock, the node's place in the outbound and where to report.
#pragma once

#include <string>
#include <vector>

#include "bso/busy_flag.h"
#include "bso/outbound_tree.h"

namespace quillmar {

struct Session;
class StreamSink;

struct RequestJob {
  Session& session;  // its settings loaded, the run lock held
  StreamSink& streams;
  const RequestPlace& place;
  std::string address;  // the node's full address, for people
  BusyFlag held;        // the node's flag once taken; the caller removes it
  bool watched = false;  // standard error is a terminal
};

// "quillmar-request: <path>: <reason>" on standard error; returns 1.
int reportFailure(StreamSink& streams, const std::string& path,
                  const std::string& reason);

// Takes the node's busy flag in `dir` (the directory as it stands, with
// its separator) into job.held, waiting up to BUSYWAIT for a busy node
// (told when job.watched). 0, or 1 when the node stays busy or the flag
// cannot be made (reported; `nothing` ends the message: what the run
// left undone).
int takeNodeFlag(RequestJob& job, const std::string& dir, const char* nothing);

// Refuses (1, reported) a zone or point directory of the request that is a
// symbolic link another user could have planted, or that cannot be looked
// at: nothing is made or changed through it. 0 otherwise.
int refuseLinkedDirectory(RequestJob& job);

// The header quillmar IN gives the request file `name` of job.place:
// its plain name in the primary outbound, else under the domain and the
// names of its directories as they stand (`zoneDir` and `dir`, each with
// its separator).
std::string requestHeader(const RequestPlace& place, const std::string& zoneDir,
                          const std::string& dir, const std::string& name);

// Adds `lines` to the node's request file, each recorded first in the
// pending-request file, and makes its flow file of `flavour` ('-': none);
// `flavourNote` follows the flow file's name in the message when it is
// made. 0, or 1 when a step failed (reported; what it recorded is taken
// out again).
int placeRequest(RequestJob& job, const std::vector<std::string>& lines,
                 char flavour, const std::string& flavourNote);

// Withdraws the file names `names` from the node: its request file, the
// pending-request file, the records of binkd's hook and the counters.
// 0 when each was found somewhere; 1 when one was not (named on standard
// error) or a step failed (reported).
int cancelRequest(RequestJob& job, const std::vector<std::string>& names);

}  // namespace quillmar
