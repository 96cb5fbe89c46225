#include "inpass/pending_list.h"

#include "driver/session.h"

namespace quillmar {

// Placeholder until the pending-request file is built.
void appendRequestBlock(std::string&, std::string_view, std::string_view) {}
Result PendingList::load(Session&, PendingList&, FirstLineAction) {
  return Result::NothingToDo;
}
Result PendingList::rewrite(Session&, const PendingList&) { return Result::Ok; }

}  // namespace quillmar
