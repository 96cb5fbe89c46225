// The pending-request file: any text splits into whole lines that give the
// text back, and a block written for any request file reads back with its
// header first and no line that would pass for another header.
#include "bso/request_line.h"
#include "fuzz_support.h"
#include "platform/text_file.h"
#include "session/pending_list.h"

using namespace quillmar;
using namespace quillmar::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text = textFromBytes(inputText(data, size));
  PendingList list;
  if (parsePendingText(text, list)) {
    std::string again = list.firstLine;
    for (const std::string& entry : list.entries) {
      FUZZ_CHECK(!entry.empty());
      again += entry;
    }
    FUZZ_CHECK(again == text);
  } else {
    FUZZ_CHECK(text.empty());
  }

  // The first line names a request file, the rest is its text.
  const std::size_t cut = text.find('\n');
  if (cut == std::string::npos) return 0;
  const std::string name = text.substr(0, cut);
  std::string block;
  appendRequestBlock(block, name, std::string_view(text).substr(cut + 1));
  PendingList back;
  FUZZ_CHECK(parsePendingText(block, back));
  FUZZ_CHECK(back.firstLine == "##" + name + "\n");
  for (const std::string& entry : back.entries) {
    FUZZ_CHECK(entry.back() == '\n');
    FUZZ_CHECK(!isHeaderLine(entry));
  }
  return 0;
}
