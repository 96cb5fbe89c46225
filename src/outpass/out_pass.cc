#include "outpass/out_pass.h"

#include "driver/session.h"

namespace quillmar {

// Placeholder until the OUT pass is built.
Result runOutPass(Session&) { return Result::NothingToDo; }

}  // namespace quillmar
