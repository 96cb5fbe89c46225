#include "counters/counter_table.h"

#include "driver/session.h"

namespace quillmar {

// Placeholder until the counter file is built.
Result CounterTable::load(Session&) { return Result::Ok; }
Result CounterTable::save(Session&) { return Result::Ok; }
void CounterTable::reset(std::string_view) {}
CountDownResult CounterTable::countDown(std::string_view, int& rowsAtEnd) {
  rowsAtEnd = 0;
  return CountDownResult::NotListed;
}
void CounterTable::add(std::string_view name, std::int32_t count) {
  rows.push_back({std::string(name), count});
}
int CounterTable::clean(const std::vector<std::string>&) { return 0; }
std::vector<CounterEntry> parseCounterText(std::string_view) { return {}; }
std::string formatCounterText(const std::vector<CounterEntry>&) { return {}; }

}  // namespace quillmar
