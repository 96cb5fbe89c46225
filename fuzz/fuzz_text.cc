// The text rules and the line readers over any bytes.
#include "bso/request_line.h"
#include "fuzz_support.h"
#include "platform/text_file.h"

using namespace quillmar;
using namespace quillmar::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece limit, 1 to 160: byte 0 gives 1, 159 gives 160, and 160 gives 1
  // again. It can never be 0, which would leave no room for a character.
  const std::size_t maxChars = 1 + data[0] % 160;
  const std::string text = textFromBytes(inputText(data + 1, size - 1));
  FUZZ_CHECK(text.find('\r') == std::string::npos);
  FUZZ_CHECK(text.find('\x1a') == std::string::npos);
  FUZZ_CHECK(textFromBytes(toCrLf(text)) == text);

  PieceReader reader(text);
  std::string piece, again;
  while (reader.next(maxChars, piece)) {
    FUZZ_CHECK(piece.size() <= maxChars);
    const std::size_t lineEnd = piece.find('\n');
    // A line end may stand only as the last character of a piece, so no piece spans two lines.
    FUZZ_CHECK(lineEnd == std::string::npos || lineEnd + 1 == piece.size());
    again += piece;
  }
  // After the last piece the reader must be at the end, have emptied the string, and have dropped
  // or repeated nothing.
  FUZZ_CHECK(reader.atEnd() && piece.empty() && again == text);

  again.clear();
  const std::vector<std::string> lines = wholeLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(line.find('\n') == std::string::npos ||
               line.find('\n') + 1 == line.size());
    // Only the last line may lack its line end.
    FUZZ_CHECK(line.back() == '\n' || i + 1 == lines.size());
    const std::string_view name = requestFileName(withoutLineEnd(line));
    FUZZ_CHECK(name.find_first_of(" \t\n") == std::string_view::npos);
    again += line;
  }
  FUZZ_CHECK(again == text);
  return 0;
}
