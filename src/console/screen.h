// The console room: drawing on the 80 x 25 text screen (status line,
// boxes, colours) and formatting message texts; above the platform only.
#pragma once

#include <string>
#include <string_view>

namespace quillmar {

class Console;

// The PC text colours the program uses.
enum Colour : int {
  Black = 0,
  Blue = 1,
  Red = 4,
  LightGrey = 7,
  LightRed = 12,
  Yellow = 14,
  White = 15,
};

inline constexpr int kStatusRow = 24;

// Replaces the status line (row 24, black on light grey) with `text`,
// centred. The attribute in effect before is restored; the cursor stays
// just after the text.
void showStatus(Console& console, std::string_view text);

// Writes `text` centred on the cursor's row (column 40 - length / 2).
void centreOnRow(Console& console, std::string_view text);

// A double-line frame with corners at (x, y) and (x + width, y + height);
// its inside is not written. The cursor ends one row below the frame.
void drawDoubleBox(Console& console, int x, int y, int width, int height);

// The characters of `source` from `first` to `last`, both counted from 0
// and included; empty when first > last.
std::string copyRange(std::string_view source, std::size_t first,
                      std::size_t last);

// How a value is shown in a field of `limit` characters: whole when it
// fits, otherwise "<" followed by its last `limit` characters.
std::string shortenForDisplay(std::string_view text, std::size_t limit);

}  // namespace quillmar
