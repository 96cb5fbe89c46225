#include "inpass/in_pass.h"

#include "driver/session.h"

namespace quillmar {

// Placeholder until the IN pass is built.
Result runInPass(Session&) { return Result::Ok; }

}  // namespace quillmar
