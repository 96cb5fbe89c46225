// Wildcard and letter-case matching against a plain reference.
#include <vector>

#include "fuzz_support.h"
#include "platform/paths.h"

using namespace quillmar;
using namespace quillmar::fuzzing;

namespace {

// Only the ASCII letters A to Z change; bytes above 127 stay as they are, whatever the locale.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whole-name match by a table over every pair of positions.
bool reference(std::string_view p, std::string_view n) {
  // m[i][j] is 1 when the pattern from i on matches the name from j on. The extra row and column
  // stand for an empty rest.
  std::vector<std::vector<char>> m(p.size() + 1,
                                   std::vector<char>(n.size() + 1, 0));
  m[p.size()][n.size()] = 1;
  for (std::size_t i = p.size(); i-- > 0;) {
    // j runs downwards because a '*' reads m[i][j + 1] from the same row, which must be filled
    // already.
    for (std::size_t j = n.size() + 1; j-- > 0;) {
      if (p[i] == '*') {
        // A '*' either stands for nothing more (row i + 1) or takes one more character (column j +
        // 1).
        m[i][j] = m[i + 1][j] || (j < n.size() && m[i][j + 1]);
      } else if (j < n.size() && (p[i] == '?' || lower(p[i]) == lower(n[j]))) {
        m[i][j] = m[i + 1][j + 1];
      }
    }
  }
  return m[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input = inputText(data, size);
  const std::size_t cut = input.find('\0');
  // The size limit bounds the table, which grows with pattern length times name length.
  if (cut == std::string_view::npos || size > 600) return 0;
  const std::string_view pattern = input.substr(0, cut);
  const std::string_view rest = input.substr(cut + 1);

  // Several names after the pattern, one a line.
  std::vector<std::string> names;
  std::size_t start = 0;
  // With "<=" an empty rest still gives one empty name, and "a\nb\n" gives "a", "b" and "".
  while (start <= rest.size()) {
    std::size_t end = rest.find('\n', start);
    if (end == std::string_view::npos) end = rest.size();
    names.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& name : names) {
    FUZZ_CHECK(wildcardMatch(pattern, name) == reference(pattern, name));
    std::string a(pattern), b(name);
    for (char& c : a) c = lower(c);
    for (char& c : b) c = lower(c);
    FUZZ_CHECK(equalsIgnoringCase(pattern, name) == (a == b));
    if (!hasWildcard(name)) FUZZ_CHECK(wildcardMatch(name, name));
  }
  const std::optional<std::string> picked = pickName(names, pattern);
  if (picked) {
    FUZZ_CHECK(equalsIgnoringCase(*picked, pattern));
    // A name spelled exactly like the pattern must win over one that differs in letter case.
    for (const std::string& name : names) {
      if (name == pattern) FUZZ_CHECK(*picked == pattern);
    }
  } else {
    // Finding nothing is right only when no name equals the pattern, even ignoring case.
    for (const std::string& name : names) {
      FUZZ_CHECK(!equalsIgnoringCase(name, pattern));
    }
  }
  return 0;
}
