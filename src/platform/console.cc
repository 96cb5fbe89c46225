/*
 * Keeps an 80 by 25 grid of cells as the picture of the screen and lets a renderer bring the
 * terminal into line with it. Operations that move or write first attach, so the cursor starts
 * where the terminal's stands, then change cells or cursor, then draw; the colour setters touch
 * only the attribute for later cells. Text is decoded from UTF-8 and placed one character at a
 * time, and whole-width scrolls are noted for the renderer to collect.
 */
#include "platform/console.h"

namespace quillmar {

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // char may be signed: without the cast the bytes of UTF-8 characters, 0x80 and up, would
    // compare below 0x20 and turn into question marks.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) c = '?';
  }
  return out;
}

char32_t decodeUtf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char first = byte(i++);
  if (first < 0x80) return first;
  int extra = 0;
  char32_t value = 0;
  if ((first & 0xE0) == 0xC0) {
    extra = 1;
    value = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    extra = 2;
    value = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    extra = 3;
    value = first & 0x07;
  } else {
    return 0xFFFD;
  }
  // A malformed or cut sequence moves `i` past its first byte only, so the bytes after it are
  // decoded afresh and none is swallowed.
  if (i + static_cast<std::size_t>(extra) > text.size()) return 0xFFFD;
  for (int k = 0; k < extra; ++k) {
    if ((byte(i + static_cast<std::size_t>(k)) & 0xC0) != 0x80) return 0xFFFD;
  }
  // The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC.
  for (int k = 0; k < extra; ++k) value = (value << 6) | (byte(i++) & 0x3F);
  // Overlong forms (a NUL or an escape in disguise), surrogates and values
  // beyond Unicode are not characters.
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  // C0 80, for example, decodes to 0 with one extra byte; that is below 0x80 and is rejected.
  if (value < kSmallest[extra] || (value >= 0xD800 && value <= 0xDFFF) ||
      value > 0x10FFFF) {
    return 0xFFFD;
  }
  return value;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

Console::Console(StreamSink& sink, ScreenRenderer* renderer,
                 bool errorsOnScreen)
    : sink_(sink), renderer_(renderer), errorsOnScreen_(errorsOnScreen) {}

// The terminal's cursor is taken over before the first operation that
// uses or moves the cursor, so that operation starts from the right place.
void Console::attach() {
  if (renderer_ == nullptr || attached_) return;
  // Set before the renderer is called, so console operations it uses while attaching do not attach
  // again.
  attached_ = true;
  renderer_->attach(*this);
}

void Console::draw() {
  if (renderer_ == nullptr || held_ > 0) return;
  attach();
  renderer_->render(*this);
}

void Console::releaseDrawing() {
  // Holds nest, and the last release draws; a release without a hold is ignored, so the count
  // never goes below zero.
  if (held_ > 0 && --held_ == 0) draw();
}

void Console::setWindow(int left, int top, int right, int bottom) {
  attach();
  // Bounds off the screen or in the wrong order leave the old window and cursor as they were.
  if (left < 1 || top < 1 || right > kScreenWidth || bottom > kScreenHeight ||
      right < left || bottom < top) {
    return;
  }
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cursorX_ = left;
  cursorY_ = top;
  draw();
}

void Console::clearWindow() {
  attach();
  for (int y = top_; y <= bottom_; ++y) {
    for (int x = left_; x <= right_; ++x) cells_[y - 1][x - 1] = {U' ', attribute_};
  }
  cursorX_ = left_;
  cursorY_ = top_;
  draw();
}

void Console::moveTo(int x, int y) {
  attach();
  if (x < 1 || y < 1 || x > right_ - left_ + 1 || y > bottom_ - top_ + 1) {
    return;
  }
  cursorX_ = left_ + x - 1;
  cursorY_ = top_ + y - 1;
  draw();
}

void Console::setForeground(int colour) {
  // Bit 7 goes with the foreground colour and bits 4 to 6 with the background: colour 14 on
  // attribute 0x17 gives 0x1E.
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x8F));
}

void Console::setBackground(int colour) {
  attribute_ =
      static_cast<std::uint8_t>((attribute_ & 0x8F) | ((colour * 16) & 0x70));
}

void Console::clearToEndOfRow() {
  attach();
  for (int x = cursorX_; x <= right_; ++x) {
    cells_[cursorY_ - 1][x - 1] = {U' ', attribute_};
  }
  draw();
}

void Console::scrollWindow() {
  for (int y = top_; y < bottom_; ++y) {
    for (int x = left_; x <= right_; ++x) {
      cells_[y - 1][x - 1] = cells_[y][x - 1];
    }
  }
  for (int x = left_; x <= right_; ++x) {
    cells_[bottom_ - 1][x - 1] = {U' ', attribute_};
  }
  // A ScrollEvent has no columns, so the scroll of a narrower window is left to show as changed
  // cells.
  if (left_ == 1 && right_ == kScreenWidth) scrolls_.push_back({top_, bottom_});
}

void Console::lineFeed() {
  if (cursorY_ < bottom_) {
    ++cursorY_;
  } else {
    scrollWindow();
  }
}

void Console::put(char32_t ch, bool streamLineFeed) {
  if (ch == U'\n') {
    if (streamLineFeed) cursorX_ = left_;
    lineFeed();
    return;
  }
  if (ch == U'\r' && streamLineFeed) {
    cursorX_ = left_;
    return;
  }
  cells_[cursorY_ - 1][cursorX_ - 1] = {ch, attribute_};
  // The wrap happens at once, not before the next character, so filling the window's bottom right
  // cell scrolls it.
  if (++cursorX_ > right_) {
    cursorX_ = left_;
    lineFeed();
  }
}

void Console::putChar(char32_t ch) {
  attach();
  put(ch, false);
  draw();
}

void Console::print(std::string_view text) {
  attach();
  for (std::size_t i = 0; i < text.size();) put(decodeUtf8(text, i), false);
  draw();
}

void Console::write(Stream stream, std::string_view text) {
  if (renderer_ == nullptr || (stream == Stream::Err && !errorsOnScreen_)) {
    sink_.write(stream, text);
    return;
  }
  // Until an operation has taken over the cursor, stream text goes out as plain terminal output
  // and the cells stay untouched.
  if (!attached_) {
    renderer_->passThrough(stream, text);
    return;
  }
  for (std::size_t i = 0; i < text.size();) put(decodeUtf8(text, i), true);
  draw();
}

void Console::finish() {
  if (renderer_ != nullptr) renderer_->finish(*this);
}

std::string Console::rowText(int y) const {
  std::string out;
  for (const Cell& c : cells_[y - 1]) appendUtf8(out, c.ch == 0 ? U' ' : c.ch);
  return out;
}

void Console::placeCursor(int x, int y) {
  cursorX_ = x < 1 ? 1 : (x > kScreenWidth ? kScreenWidth : x);
  cursorY_ = y < 1 ? 1 : (y > kScreenHeight ? kScreenHeight : y);
}

std::vector<ScrollEvent> Console::takeScrollEvents() {
  std::vector<ScrollEvent> events;
  // The swap empties the list, so a scroll is handed over once.
  events.swap(scrolls_);
  return events;
}

}  // namespace quillmar
