#pragma once

#include <string>

namespace quillmar {

struct Session;

enum class TransferResult {
  Done = 0,
  SourceUnreadable = 5,
  DestinationUnwritable = 6,  // also: copied, but the source stays
};

// Copies a received file block by block; with keepFileDate the copy gets
// the source's modification time. Never reports a message.
TransferResult copyReceivedFile(Session& session, const std::string& source,
                                const std::string& destination);
// Copies, then deletes the source once the copy is complete on disk.
TransferResult moveReceivedFile(Session& session, const std::string& source,
                                const std::string& destination);

}  // namespace quillmar
