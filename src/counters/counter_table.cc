#include "counters/counter_table.h"

#include <cerrno>
#include <limits>
#include <unordered_set>

#include "platform/paths.h"

namespace quillmar {
namespace {

// Rows are split at blanks, tabs and line ends only: every other byte, a
// form feed or vertical tab included, belongs to the name, so a row reads
// back as it was saved.
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }


void skipWhiteSpace(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && isWhiteSpace(text[pos])) ++pos;
}

// A signed decimal number at `pos`; reading stops at the first character
// that is not part of it. A count too large for 32 bits is held at the
// nearest value that fits. False, with `pos` unchanged, when no number
// stands there.
bool readCount(std::string_view text, std::size_t& pos, std::int32_t& count) {
  std::size_t i = pos;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !isDigit(text[i])) return false;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (value <= kMax + 1) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > kMax) value = kMax;
  if (value < kMin) value = kMin;
  count = static_cast<std::int32_t>(value);
  pos = i;
  return true;
}

}  // namespace

std::vector<CounterEntry> parseCounterText(std::string_view text) {
  std::vector<CounterEntry> rows;
  std::size_t pos = 0;
  for (;;) {
    skipWhiteSpace(text, pos);
    if (pos >= text.size()) break;
    const std::size_t start = pos;
    while (pos < text.size() && !isWhiteSpace(text[pos])) ++pos;
    CounterEntry row{std::string(text.substr(start, pos - start)), 0};
    skipWhiteSpace(text, pos);
    // A name with nothing after it is not a row.
    if (pos >= text.size()) break;
    // A word that is not a number gives 0 and begins the next row.
    readCount(text, pos, row.count);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string formatCounterText(const std::vector<CounterEntry>& rows) {
  std::string text;
  for (const CounterEntry& row : rows) {
    if (row.count <= 0) continue;
    text += row.name;
    text += ' ';
    text += std::to_string(row.count);
    text += '\n';
  }
  return text;
}

void CounterTable::reset(std::string_view name) {
  for (std::uint32_t i : rowsNamed(index, rows, name)) rows[i].count = 0;
}

CountDownResult CounterTable::countDown(std::string_view name,
                                        int& rowsAtEnd) {
  rowsAtEnd = 0;
  const std::vector<std::uint32_t>& named = rowsNamed(index, rows, name);
  if (named.empty()) return CountDownResult::NotListed;
  for (std::uint32_t i : named) {
    CounterEntry& row = rows[i];
    if (row.count > 1) {
      --row.count;
    } else {
      row.count = 0;
      ++rowsAtEnd;
    }
  }
  return rowsAtEnd > 0 ? CountDownResult::AtEnd : CountDownResult::CountedDown;
}

void CounterTable::countUp(std::string_view name) {
  for (std::uint32_t i : rowsNamed(index, rows, name)) {
    if (rows[i].count > 0) ++rows[i].count;
  }
}

void CounterTable::add(std::string_view name, std::int32_t count) {
  rows.push_back({std::string(name), count});
}

int CounterTable::clean(const std::vector<std::string>& pendingNames) {
  std::unordered_set<std::string> pending;
  for (const std::string& name : pendingNames) pending.insert(foldCase(name));
  int cleaned = 0;
  for (CounterEntry& row : rows) {
    if (pending.count(foldCase(row.name)) != 0) continue;
    row.count = 0;
    ++cleaned;
  }
  return cleaned;
}

}  // namespace quillmar
