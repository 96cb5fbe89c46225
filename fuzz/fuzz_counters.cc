// The counter file's text: any bytes parse, and every row the program can
// write reads back as it was.
#include <vector>

#include "counters/counter_table.h"
#include "fuzz_support.h"
#include "platform/text_file.h"

using namespace quillmar;
using namespace quillmar::fuzzing;

namespace {

// The separators of a row; any other byte may stand in a name.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::vector<CounterEntry> rows =
      parseCounterText(textFromBytes(inputText(data, size)));
  std::vector<CounterEntry> written;
  for (const CounterEntry& row : rows) {
    FUZZ_CHECK(!row.name.empty());
    for (char c : row.name) FUZZ_CHECK(!isBlank(c));
    // Rows at 0 or below are not written; a name holds no Ctrl-Z, since
    // names come from text that ends at one.
    if (row.count > 0 && row.name.find('\x1a') == std::string::npos) {
      written.push_back(row);
    }
  }
  // As saved on disk (CR LF) and loaded again (text rules).
  const std::string file = toCrLf(formatCounterText(written));
  FUZZ_CHECK(parseCounterText(textFromBytes(file)) == written);
  return 0;
}
