/*
 * Drives a console through its public calls and checks what it leaves behind: the grid of cells,
 * the cursor, the current attribute and the queue of scroll events. The fixture's tests run
 * without a renderer, so they see drawing purely as changes to that grid. The stream tests build
 * their own console, some with a fake renderer, and check whether written text reaches the sink,
 * the renderer or the cells. Positions are column first, then row, both counted from 1, on a
 * screen of 80 by 25.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace quillmar {
namespace {

using testing::CaptureSink;

// A terminal stand-in: records what the console asks of it.
class FakeRenderer final : public ScreenRenderer {
 public:
  // Where attach() puts the cursor. A test changes these before the first drawing to start away
  // from the top left corner.
  int attachX = 1, attachY = 1;
  int attaches = 0, renders = 0, finishes = 0;
  std::string passed;
  void attach(Console& c) override {
    ++attaches;
    c.placeCursor(attachX, attachY);
  }
  void render(Console&) override { ++renders; }
  void passThrough(Stream s, std::string_view text) override {
    // The prefix is added once per call, so text that arrived in two pieces would show two
    // prefixes.
    passed += (s == Stream::Out ? "out:" : "err:") + std::string(text);
  }
  void finish(Console&) override { ++finishes; }
};

// Gives each test a fresh console with no renderer attached.
class ConsoleTest : public ::testing::Test {
 protected:
  // The characters of columns `from` to `to` of a screen row, unwritten
  // cells as ".".
  std::string cells(int y, int from, int to) {
    std::string out;
    for (int x = from; x <= to; ++x) {
      const char32_t ch = console.cell(x, y).ch;
      // A cell never written holds 0, while a cleared one holds a space. Keeping them apart here
      // lets a test see exactly how far a clear or a scroll reached. The cast suits ASCII
      // characters only.
      out += ch == 0 ? '.' : static_cast<char>(ch);
    }
    return out;
  }
  // Declared before the console, whose constructor takes it: members are built in this order and
  // destroyed in reverse, so the sink outlives the console.
  CaptureSink sink;
  Console console{sink};
};

TEST_F(ConsoleTest, SetWindowMovesTheCursorAndIgnoresBadRectangles) {
  console.setWindow(2, 3, 40, 13);
  EXPECT_EQ(console.screenCursorX(), 2);
  EXPECT_EQ(console.screenCursorY(), 3);
  // The cursor row counts from the top of the window: screen row 3 is row 1 of a window whose top
  // is 3.
  EXPECT_EQ(console.cursorRow(), 1);
  // Relative to the window at 2,3 this is screen column 2+5-1 = 6 and row 3+4-1 = 6, the position
  // that each refused rectangle below must leave alone.
  console.moveTo(5, 4);
  struct Bad {
    int left, top, right, bottom;
  };
  // The first four rectangles pass one screen edge by a single cell; the last two have right
  // before left or bottom above top.
  for (const Bad& b : {Bad{0, 1, 80, 25}, Bad{1, 0, 80, 25}, Bad{1, 1, 81, 25},
                       Bad{1, 1, 80, 26}, Bad{10, 1, 9, 25}, Bad{1, 10, 80, 9}}) {
    SCOPED_TRACE(::testing::Message() << b.left << "," << b.top << "," << b.right
                                      << "," << b.bottom);
    console.setWindow(b.left, b.top, b.right, b.bottom);
    EXPECT_EQ(console.screenCursorX(), 6) << "window and cursor stay";
    EXPECT_EQ(console.screenCursorY(), 6);
  }
  console.setWindow(80, 25, 80, 25);  // a single cell is a window
  EXPECT_EQ(console.screenCursorX(), 80);
  EXPECT_EQ(console.screenCursorY(), 25);
}

TEST_F(ConsoleTest, MoveToIsWindowRelativeAndIgnoredOutside) {
  console.setWindow(2, 2, 40, 13);
  // The window is 39 columns by 12 rows, so this is its last cell, at screen position 40,13.
  console.moveTo(39, 12);
  EXPECT_EQ(console.screenCursorX(), 40);
  EXPECT_EQ(console.screenCursorY(), 13);
  // Column 40 and row 13 lie one past the window yet still on the screen, which shows that the
  // window is the limit, not the screen.
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {40, 1}, {1, 13}, {-5, -5}}) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    console.moveTo(x, y);
    EXPECT_EQ(console.screenCursorX(), 40);
    EXPECT_EQ(console.screenCursorY(), 13);
  }
}

TEST_F(ConsoleTest, ColourOperationsFollowTheAttributeBits) {
  struct Case {
    std::uint8_t before;
    bool foreground;
    int colour;
    std::uint8_t after;
  };
  // The low four bits are the foreground, bits 4 to 6 the background and bit 7 blinking. A
  // foreground change keeps the background and replaces bit 7: 0x17 with 132 (0x84) gives 0x10 +
  // 0x84 = 0x94. A background change keeps bit 7, so 0x8E with 7 becomes 0xFE.
  const Case cases[] = {
      {0x07, true, 15, 0x0F},  {0x17, true, 14, 0x1E},
      {0x17, true, 128 + 4, 0x94},  // 128 added sets blinking
      {0x94, true, 4, 0x14},        // and a plain colour clears it
      {0x17, true, 0x7F, 0x1F},     // bits 4-6 of the colour do not count
      {0x07, false, 1, 0x17},  {0x8E, false, 7, 0xFE},
      {0x1F, false, 9, 0x1F},       // above 7: only the low three bits
      {0x1F, false, 12, 0x4F},      {0x1F, false, 0, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.before) << (c.foreground ? " fg " : " bg ")
                                      << c.colour);
    console.setAttribute(c.before);
    if (c.foreground) {
      console.setForeground(c.colour);
    } else {
      console.setBackground(c.colour);
    }
    EXPECT_EQ(console.attribute(), c.after);
  }
}

TEST_F(ConsoleTest, ClearingFillsOnlyTheWindowOrTheRowRest) {
  console.setAttribute(0x1F);
  console.setWindow(2, 2, 5, 3);
  console.moveTo(3, 2);
  // Clearing also sends the cursor home: it stood at screen position 4,3 and must end at 2,2, the
  // window's first cell.
  console.clearWindow();
  EXPECT_EQ(console.cursorRow(), 1);
  EXPECT_EQ(console.screenCursorX(), 2);
  EXPECT_EQ(cells(1, 1, 6), "......");
  EXPECT_EQ(cells(2, 1, 6), ".    .");
  EXPECT_EQ(cells(3, 1, 6), ".    .");
  EXPECT_EQ(cells(4, 1, 6), "......");
  EXPECT_EQ(console.cell(2, 2).attribute, 0x1F);

  console.setWindow(1, 1, 80, 25);
  console.setAttribute(0x70);
  console.moveTo(78, 10);
  console.clearToEndOfRow();
  EXPECT_EQ(cells(10, 76, 80), "..   ");
  EXPECT_EQ(console.cell(80, 10).attribute, 0x70);
  EXPECT_EQ(console.screenCursorX(), 78) << "the cursor does not move";
}

TEST_F(ConsoleTest, LineFeedKeepsTheColumnAndTextWrapsAtTheRightEdge) {
  console.moveTo(10, 5);
  // After "AB" the cursor is in column 12, and the line feed keeps it there, so "CD" fills columns
  // 12 and 13 of the next row.
  console.print("AB\nCD");
  EXPECT_EQ(cells(5, 10, 11), "AB");
  EXPECT_EQ(cells(6, 12, 13), "CD") << "a line feed goes down, not back";
  console.putChar(U'\n');
  EXPECT_EQ(console.screenCursorX(), 14);
  EXPECT_EQ(console.screenCursorY(), 7);

  console.setWindow(2, 2, 5, 4);
  console.moveTo(3, 1);
  // The window spans columns 2 to 5 and the text starts in screen column 4. "ab" fills the first
  // row, "cdef" the second, and the cursor moves on to row 4 as soon as "f" is written, without
  // waiting for another character.
  console.print("abcdef");
  EXPECT_EQ(cells(2, 1, 6), "...ab.");
  EXPECT_EQ(cells(3, 1, 6), ".cdef.");
  EXPECT_EQ(console.screenCursorX(), 2) << "past the right edge: next row";
  EXPECT_EQ(console.screenCursorY(), 4);
}

TEST_F(ConsoleTest, BelowTheBottomTheWindowScrollsUp) {
  console.moveTo(1, 1);
  console.print("OUTSIDE");
  console.setAttribute(0x1E);
  console.setWindow(2, 2, 5, 4);
  // Four columns by three rows hold "1111", "2222" and "33", with no scroll yet. The attribute
  // changes before the scroll so that the new blank row can be told from the older text.
  console.print("1111222233");
  console.setAttribute(0x4F);
  console.print("3\n");  // the line feed on the bottom row scrolls
  EXPECT_EQ(cells(1, 1, 7), "OUTSIDE") << "rows outside the window stay";
  EXPECT_EQ(cells(2, 1, 6), ".2222.");
  EXPECT_EQ(cells(3, 1, 6), ".333..");
  EXPECT_EQ(cells(4, 1, 6), ".    .");
  EXPECT_EQ(console.cell(2, 4).attribute, 0x4F) << "blank row in the current attribute";
  EXPECT_EQ(console.screenCursorY(), 4);
  EXPECT_EQ(console.screenCursorX(), 5);
  // A scroll event stands for rows moved over the full screen width; this window is four columns
  // wide, so none is queued.
  EXPECT_TRUE(console.takeScrollEvents().empty()) << "not the whole width";

  // Writing the last cell of the window scrolls at once.
  console.setWindow(1, 1, 80, 25);
  console.moveTo(80, 25);
  console.print("Z");
  EXPECT_EQ(console.cell(80, 24).ch, U'Z');
  EXPECT_EQ(console.screenCursorX(), 1);
  EXPECT_EQ(console.screenCursorY(), 25);
  const std::vector<ScrollEvent> events = console.takeScrollEvents();
  // Stops the test here if the count is wrong, as reading events[0] of an empty vector is
  // undefined.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].top, 1);
  EXPECT_EQ(events[0].bottom, 25);
  // Taking the events also empties the queue, so a scroll is reported once.
  EXPECT_TRUE(console.takeScrollEvents().empty());
}

TEST_F(ConsoleTest, PrintDecodesUtf8AndRowTextShowsUnwrittenCellsAsBlanks) {
  console.moveTo(3, 1);
  // A three-byte character, a two-byte one and a byte that can begin no UTF-8 sequence take one
  // cell each, in columns 3 to 5.
  console.print("\u2554\xc3\xa9\xff");
  EXPECT_EQ(console.cell(3, 1).ch, U'\u2554');
  EXPECT_EQ(console.cell(4, 1).ch, U'\u00e9');
  EXPECT_EQ(console.cell(5, 1).ch, U'\uFFFD') << "a malformed byte";
  EXPECT_EQ(console.rowText(1), "  \u2554\u00e9\uFFFD" + std::string(75, ' '));

  // Overlong forms, surrogates and values beyond Unicode are not
  // characters: an overlong NUL must not pass for an unwritten cell.
  for (const char* bad : {"\xc0\x80", "\xe0\x80\x9b", "\xed\xa0\x80",
                          "\xf4\x90\x80\x80", "\xf7\xbf\xbf\xbf", "\xe2\x95"}) {
    SCOPED_TRACE(bad);
    console.moveTo(1, 2);
    console.print(bad);
    EXPECT_EQ(console.cell(1, 2).ch, U'\uFFFD');
  }
}

TEST(ConsoleStreams, WithoutTerminalStreamsGoToTheSinkUnchanged) {
  CaptureSink sink;
  Console console(sink);
  console.write(Stream::Out, "out\n");
  console.write(Stream::Err, "err\x1b\n");
  EXPECT_EQ(sink.out, "out\n");
  EXPECT_EQ(sink.err, "err\x1b\n");
  EXPECT_EQ(console.cell(1, 1).ch, 0u) << "nothing drawn";
  console.finish();
}

TEST(ConsoleStreams, OnTheTerminalStreamsAreWrittenAtTheCursor) {
  CaptureSink sink;
  FakeRenderer renderer;
  renderer.attachX = 7;
  renderer.attachY = 20;
  Console console(sink, &renderer);
  // Until something is drawn, output goes through the renderer's passThrough and not to the sink.
  console.write(Stream::Out, "before\n");
  EXPECT_EQ(renderer.passed, "out:before\n") << "not attached yet: plain output";
  EXPECT_EQ(renderer.attaches, 0);

  console.setAttribute(0x1E);
  console.putChar(U'>');  // first drawing attaches
  EXPECT_EQ(renderer.attaches, 1);
  EXPECT_EQ(console.cell(7, 20).ch, U'>');
  // The text continues after ">" in column 8. The line feed here also returns to column 1, unlike
  // the one in print(), and "\r\n" moves down a single row.
  console.write(Stream::Err, "ab\ncd\r\n");
  EXPECT_EQ(console.cell(8, 20).ch, U'a');
  EXPECT_EQ(console.cell(1, 21).ch, U'c') << "a stream's line feed returns to the left";
  EXPECT_EQ(console.cell(1, 21).attribute, 0x1E);
  EXPECT_EQ(console.screenCursorX(), 1);
  EXPECT_EQ(console.screenCursorY(), 22);
  EXPECT_EQ(sink.both, "");
  EXPECT_EQ(renderer.attaches, 1);
  console.finish();
  EXPECT_EQ(renderer.finishes, 1);
}

TEST(ConsoleStreams, ErrorsGoAsideWhenStandardErrorIsNotTheTerminal) {
  CaptureSink sink;
  FakeRenderer renderer;
  Console console(sink, &renderer, /*errorsOnScreen=*/false);
  console.putChar(U'x');
  // The error text goes to the sink even though drawing has begun, and leaves the screen cursor
  // alone, so "shown" follows "x" directly.
  console.write(Stream::Err, "\nUnable to open the configfile\n");
  console.write(Stream::Out, "shown");
  EXPECT_EQ(sink.err, "\nUnable to open the configfile\n");
  EXPECT_EQ(sink.out, "");
  EXPECT_EQ(console.rowText(1).substr(0, 6), "xshown");
}

TEST(ConsoleStreams, HeldDrawingUpdatesTheTerminalOnceWhenReleased) {
  CaptureSink sink;
  FakeRenderer renderer;
  Console console(sink, &renderer);
  // Holds nest: two holds need two releases before the renderer is asked to update.
  console.holdDrawing();
  console.holdDrawing();
  console.moveTo(70, 24);
  console.clearToEndOfRow();
  console.moveTo(75, 24);
  console.write(Stream::Out, "12");
  console.releaseDrawing();
  EXPECT_EQ(renderer.renders, 0) << "still held once";
  console.releaseDrawing();
  EXPECT_EQ(renderer.renders, 1);
  // Offset 74 in the row text is column 75, where "12" was written.
  EXPECT_EQ(console.rowText(24).substr(74, 2), "12");
  EXPECT_EQ(console.screenCursorX(), 77);
  console.releaseDrawing();  // nothing held: no extra update
  EXPECT_EQ(renderer.renders, 1);
  // The surplus release leaves no debt behind: a single drawing call with nothing held still
  // updates at once.
  console.putChar(U'x');
  EXPECT_EQ(renderer.renders, 2);
}

}  // namespace
}  // namespace quillmar
