#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// UTF-8 form of one character.
void appendUtf8(std::string& out, char32_t ch);
// Decodes the character at `i` and moves past it; a malformed byte gives
// U+FFFD.
char32_t decodeUtf8(std::string_view text, std::size_t& i);

// `text` with every control character (a byte below 0x20 other than the
// line feed, and 0x7F) written as "?". Names and paths come from other
// systems and from directory listings; a terminal may show any stream,
// and the log, so none of them may carry an escape sequence or a
// carriage return that fakes a line.
std::string printable(std::string_view text);

inline constexpr int kScreenWidth = 80;
inline constexpr int kScreenHeight = 25;

// One screen cell. A character of 0 marks a cell the program never wrote:
// on a terminal it still shows whatever was there before the run.
struct Cell {
  char32_t ch = 0;
  std::uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

// A scroll of whole-width rows `top` to `bottom` (screen rows) by one row.
struct ScrollEvent {
  int top = 1;
  int bottom = kScreenHeight;
};

enum class Stream { Out, Err };

// Where standard output and standard error go when they are not drawn on
// the screen. Tests capture them; the program writes them to fds 1 and 2.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void write(Stream stream, std::string_view text) = 0;
};

class Console;

// Shows the screen on a real terminal. Attached to a console only when
// standard output is a terminal of at least 80 x 25.
class ScreenRenderer {
 public:
  virtual ~ScreenRenderer() = default;
  // Called before the first drawing: tells the console where the
  // terminal's cursor stands.
  virtual void attach(Console& console) = 0;
  // Brings the terminal up to date with the console's cells and cursor.
  virtual void render(Console& console) = 0;
  // Text written while not yet attached, as plain terminal output.
  virtual void passThrough(Stream stream, std::string_view text) = 0;
  // Leaves the terminal with default colours and a visible cursor, and the
  // cursor at the start of a row of its own for what follows the program.
  virtual void finish(Console& console) = 0;
};

// The 80 x 25 text console: cells with PC text attributes, an active
// window, a window-relative cursor and the writing rules of the screen.
// Coordinates are 1-based; (column, row).
class Console {
 public:
  // With no renderer nothing reaches a terminal and the streams go to
  // `sink` as plain text; the cells are kept all the same.
  // `errorsOnScreen`: standard error is the same terminal as standard
  // output, so it is drawn at the cursor as well.
  explicit Console(StreamSink& sink, ScreenRenderer* renderer = nullptr,
                   bool errorsOnScreen = true);

  // True when the console is shown on a terminal. Without a screen only
  // the streams' plain text is written.
  bool hasScreen() const { return renderer_ != nullptr; }

  void setWindow(int left, int top, int right, int bottom);
  void clearWindow();
  void moveTo(int x, int y);
  int cursorRow() const { return cursorY_ - top_ + 1; }
  int cursorColumn() const { return cursorX_ - left_ + 1; }
  void setForeground(int colour);
  void setBackground(int colour);
  std::uint8_t attribute() const { return attribute_; }
  void setAttribute(std::uint8_t attribute) { attribute_ = attribute; }
  void clearToEndOfRow();
  // A line feed moves one row down and keeps the column.
  void putChar(char32_t ch);
  // UTF-8 text written character by character by the writing rules.
  void print(std::string_view text);

  // Standard output and standard error. On the terminal they are written
  // at the cursor (a line feed there returns to the window's left edge);
  // otherwise they go to the sink unchanged.
  void write(Stream stream, std::string_view text);

  // Restores the terminal at the end of the run.
  void finish();

  // While drawing is held, the operations change the cells and the cursor
  // but the terminal is brought up to date only once, when the last hold
  // is released: a group of operations costs one terminal update.
  void holdDrawing() { ++held_; }
  void releaseDrawing();

  // Screen coordinates.
  const Cell& cell(int x, int y) const { return cells_[y - 1][x - 1]; }
  // The characters of a screen row, never-written cells as blanks.
  std::string rowText(int y) const;
  int screenCursorX() const { return cursorX_; }
  int screenCursorY() const { return cursorY_; }
  // Places the cursor in screen coordinates (used when attaching).
  void placeCursor(int x, int y);
  std::vector<ScrollEvent> takeScrollEvents();

 private:
  void attach();
  void draw();
  void put(char32_t ch, bool streamLineFeed);
  void lineFeed();
  void scrollWindow();

  StreamSink& sink_;
  ScreenRenderer* renderer_;
  bool errorsOnScreen_;
  bool attached_ = false;
  std::array<std::array<Cell, kScreenWidth>, kScreenHeight> cells_{};
  int left_ = 1, top_ = 1, right_ = kScreenWidth, bottom_ = kScreenHeight;
  int cursorX_ = 1, cursorY_ = 1;
  std::uint8_t attribute_ = 0x07;
  std::vector<ScrollEvent> scrolls_;
  int held_ = 0;
};

}  // namespace quillmar
