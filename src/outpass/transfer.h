#pragma once

#include <string>

namespace quillmar {

struct Session;

enum class TransferResult {
  Done = 0,
  SourceUnreadable = 5,
  DestinationUnwritable = 6,  // also: copied, but the source stays
};

// Copies a received file block by block (exactly the length it has when
// the copy starts); with keepFileDate the copy gets the source's
// modification time. The copy is written under a temporary name beside
// the destination and takes the destination's name only when whole and
// flushed, so an older file of that name stays until then and a partial
// copy never shows under it. Refused (DestinationUnwritable, nothing
// written) when the destination is the source itself, a file that an
// earlier transfer of this run wrote from another source, a symbolic
// link, or a file whose identity (or the source's) cannot be read. Never
// reports a message; after a failure errno tells why.
TransferResult copyReceivedFile(Session& session, const std::string& source,
                                const std::string& destination);
// Copies, then deletes the source once the copy is complete on disk, and
// flushes the inbound directory. DestinationUnwritable, with the copy in
// place, when the source cannot be deleted or the delete not flushed.
TransferResult moveReceivedFile(Session& session, const std::string& source,
                                const std::string& destination);

}  // namespace quillmar
