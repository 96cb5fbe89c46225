/*
 * Draws through cursor moves and prints on a Console that the caller owns, and cuts strings for
 * display. showStatus hands its text to centreOnRow, which keeps the cursor's row, so the move to
 * the status row has to come first. Nothing is remembered between calls.
 */
#include "console/screen.h"

#include "platform/console.h"

namespace quillmar {

void showStatus(Console& console, std::string_view text) {
  // The new status line reaches the terminal in one update.
  console.holdDrawing();
  const std::uint8_t saved = console.attribute();
  console.setForeground(Black);
  console.setBackground(LightGrey);
  console.moveTo(1, kStatusRow);
  // The cleared cells take the current attribute, so the colours must be set before this.
  console.clearToEndOfRow();
  centreOnRow(console, text);
  console.setAttribute(saved);
  console.releaseDrawing();
}

void centreOnRow(Console& console, std::string_view text) {
  const int x = 40 - static_cast<int>(text.size() / 2);
  console.moveTo(x, console.cursorRow());
  console.print(text);
}

void drawDoubleBox(Console& console, int x, int y, int width, int height) {
  const std::string horizontal = [&] {
    std::string line;
    for (int i = 1; i < width; ++i) line += "\u2550";
    return line;
  }();
  console.moveTo(x, y);
  console.print("\u2554" + horizontal + "\u2557\n");
  for (int i = 1; i < height; ++i) {
    console.moveTo(x, y + i);
    console.print("\u2551");
    console.moveTo(x + width, y + i);
    console.print("\u2551\n");
  }
  console.moveTo(x, y + height);
  console.print("\u255a" + horizontal + "\u255d\n");
}

std::string copyRange(std::string_view source, std::size_t first,
                      std::size_t last) {
  // Tested before the unsigned subtraction, which would wrap; a `last` beyond the end is clipped
  // by substr.
  if (first > last || first >= source.size()) return {};
  return std::string(source.substr(first, last - first + 1));
}

std::string shortenForDisplay(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string shown(1, '<');
  // With limit 21, a text of 22 characters becomes the mark plus its last 21.
  shown.append(text.substr(text.size() - limit));
  return shown;
}

}  // namespace quillmar
