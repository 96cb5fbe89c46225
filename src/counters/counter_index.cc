/*
 * Each lookup first brings the caller's index up to date with the rows, then searches it by folded
 * name.
 */
#include "counters/counter_index.h"

#include "counters/counter_table.h"
#include "platform/paths.h"

namespace quillmar {
namespace {


void catchUp(CounterIndex& index, const std::vector<CounterEntry>& rows) {
  // Only the row count is compared, so names already covered must not change in place; counts may.
  if (rows.size() < index.covered) index = CounterIndex();
  for (; index.covered < rows.size(); ++index.covered) {
    index.rowsByName[foldCase(rows[index.covered].name)].push_back(
        static_cast<std::uint32_t>(index.covered));
  }
}

}  // namespace

const std::vector<std::uint32_t>& rowsNamed(CounterIndex& index,
                                            const std::vector<CounterEntry>& rows,
                                            std::string_view name) {
  // Static because the function returns a reference, which must outlive the call.
  static const std::vector<std::uint32_t> kNone;
  catchUp(index, rows);
  const auto it = index.rowsByName.find(foldCase(name));
  return it == index.rowsByName.end() ? kNone : it->second;
}

}  // namespace quillmar
