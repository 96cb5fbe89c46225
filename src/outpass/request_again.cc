#include "outpass/request_again.h"

#include "driver/session.h"

namespace quillmar {

// Placeholder until re-requests are built.
Result requestAgain(Session&, const std::string&, bool) { return Result::Ok; }

}  // namespace quillmar
