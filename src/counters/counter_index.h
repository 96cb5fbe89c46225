#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillmar {

struct CounterEntry;

// The rows of a counter table by letter-case-folded name, each name's rows
// in table order. Rows are only ever appended during a run, so the index
// catches up with rows added since it last looked; a table that became
// shorter (loaded anew) is indexed from the start.
struct CounterIndex {
  std::size_t covered = 0;
  std::unordered_map<std::string, std::vector<std::uint32_t>> rowsByName;
};

// The positions of the rows named `name` (letter case ignored, whole
// name), in table order; empty when there is none.
const std::vector<std::uint32_t>& rowsNamed(CounterIndex& index,
                                            const std::vector<CounterEntry>& rows,
                                            std::string_view name);

}  // namespace quillmar
