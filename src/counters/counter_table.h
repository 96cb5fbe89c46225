// The counters room: the table of re-requested names and their counts, and
// the counter file's text; above the platform only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "counters/counter_index.h"

namespace quillmar {

// One counter: a requested name and how often it may still be asked for.
struct CounterEntry {
  std::string name;
  std::int32_t count = 0;
  bool operator==(const CounterEntry&) const = default;
};

enum class CountDownResult { NotListed, CountedDown, AtEnd };

// The counters of re-requested names, in file order followed by rows added
// during the run. Rows are never removed during a run; a row at 0 or below
// is simply not written back. Names compare without regard to letter case,
// and every operation acts on every row of a name.
struct CounterTable {
  std::vector<CounterEntry> rows;
  // The counter file exists but could not be opened or read to its end
  // (the system's error number in `readError`). Its counters are unknown,
  // so no pass may work with the table, and `save` never replaces the
  // file.
  bool unreadable = false;
  int readError = 0;
  // Finds a name's rows without walking the table.
  CounterIndex index;

  // Every row of `name` gets 0.
  void reset(std::string_view name);
  // NotListed without a row of `name`; otherwise each row above 1 loses
  // one and each row at 1 or below becomes 0 and makes the result AtEnd.
  // `rowsAtEnd` receives the number of rows that were at their end.
  CountDownResult countDown(std::string_view name, int& rowsAtEnd);
  // Gives back what a countDown that gave CountedDown took: every row of
  // `name` above 0 gains one.
  void countUp(std::string_view name);
  void add(std::string_view name, std::int32_t count);
  // Every row whose name is none of `pendingNames` gets 0; returns how
  // many rows were so set, rows already at 0 included.
  int clean(const std::vector<std::string>& pendingNames);
};

// The counter file's words as rows: a name, then a signed decimal count;
// a word in the count's place that is not a number gives 0 and starts the
// next row.
std::vector<CounterEntry> parseCounterText(std::string_view text);
// The rows above 0 as "NAME COUNT" lines.
std::string formatCounterText(const std::vector<CounterEntry>& rows);

}  // namespace quillmar
