#include "counters/counter_index.h"

#include "counters/counter_table.h"

namespace quillmar {
namespace {

std::string folded(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

void catchUp(CounterIndex& index, const std::vector<CounterEntry>& rows) {
  if (rows.size() < index.covered) index = CounterIndex();
  for (; index.covered < rows.size(); ++index.covered) {
    index.rowsByName[folded(rows[index.covered].name)].push_back(
        static_cast<std::uint32_t>(index.covered));
  }
}

}  // namespace

const std::vector<std::uint32_t>& rowsNamed(CounterIndex& index,
                                            const std::vector<CounterEntry>& rows,
                                            std::string_view name) {
  static const std::vector<std::uint32_t> kNone;
  catchUp(index, rows);
  const auto it = index.rowsByName.find(folded(name));
  return it == index.rowsByName.end() ? kNone : it->second;
}

}  // namespace quillmar
