#include "outpass/transfer.h"

#include "driver/session.h"

namespace quillmar {

// Placeholder until transfers are built.
TransferResult copyReceivedFile(Session&, const std::string&,
                                const std::string&) {
  return TransferResult::Done;
}
TransferResult moveReceivedFile(Session&, const std::string&,
                                const std::string&) {
  return TransferResult::Done;
}

}  // namespace quillmar
