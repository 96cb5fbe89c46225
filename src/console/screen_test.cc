/*
 * Draws on a Console that writes to a capture sink, then reads back its cells, attributes and
 * cursor, so the expectations concern what the screen holds rather than the bytes sent. cellText
 * turns cells into strings and marks unwritten ones with dots, which tells an untouched cell from
 * a printed blank. Each fixture test begins with a new console, while the string helpers are
 * tested without one.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "test_support.h"

namespace quillmar {
namespace {

using testing::CaptureSink;

// UTF-8 text of `length` cells from (x, y); unwritten cells as ".".
std::string cellText(const Console& c, int x, int y, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) {
    const char32_t ch = c.cell(x + i, y).ch;
    if (ch == 0) {
      out += '.';
    } else {
      appendUtf8(out, ch);
    }
  }
  return out;
}

class ScreenTest : public ::testing::Test {
 protected:
  // Declared before the console, which is constructed from it: members are initialised in this
  // order.
  CaptureSink sink;
  Console console{sink};
};

TEST_F(ScreenTest, ShowStatusReplacesRow24AndRestoresTheColours) {
  struct Case {
    std::string text;
    int column;
    int cursorRow;
  };
  const Case cases[] = {
      {"Irregular ending!", 32, 24},
      {"Normal ending.", 33, 24},  // shorter than before: nothing of it stays
      {"Reading configfile...", 30, 24},
      {"Building infoscreen", 31, 24},
      {"Updating Quillmar.tmp...\n", 28, 25},  // its line feed counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Differs from the status line's 0x70, so a missing restore would show.
    console.setAttribute(0x1E);
    console.moveTo(5, 7);
    showStatus(console, c.text);
    // Without a line feed, find gives npos and substr keeps the whole text.
    const std::string shown = c.text.substr(0, c.text.find('\n'));
    // For column 32 and 17 characters: 31 blanks before, 32 after, 80 cells in all.
    const std::string expected = std::string(c.column - 1, ' ') + shown +
                                 std::string(80 - (c.column - 1) - shown.size(), ' ');
    EXPECT_EQ(cellText(console, 1, 24, 80), expected);
    for (int x = 1; x <= 80; ++x) {
      ASSERT_EQ(console.cell(x, 24).attribute, 0x70) << "column " << x;
    }
    EXPECT_EQ(console.attribute(), 0x1E);
    // A line feed moves the cursor down but keeps its column: 28 + 24 = 52 in the last case.
    EXPECT_EQ(console.screenCursorX(), c.column + static_cast<int>(shown.size()));
    EXPECT_EQ(console.screenCursorY(), c.cursorRow);
    EXPECT_EQ(console.cell(5, 7).ch, 0u) << "nothing else is written";
  }
}

TEST_F(ScreenTest, CentreOnRowUsesTheCursorRow) {
  console.moveTo(3, 9);
  // With nothing to print, only the move to column 40 takes effect.
  centreOnRow(console, "");
  EXPECT_EQ(console.screenCursorX(), 40);
  EXPECT_EQ(console.screenCursorY(), 9);
  EXPECT_EQ(cellText(console, 1, 9, 80), std::string(80, '.'));

  console.moveTo(1, 10);
  centreOnRow(console, "abc");  // 40 - 3 / 2 = 39
  EXPECT_EQ(cellText(console, 38, 10, 5), ".abc.");

  const std::string wide79(79, 'w');  // 40 - 39 = column 1
  console.moveTo(20, 11);
  centreOnRow(console, wide79);
  EXPECT_EQ(cellText(console, 1, 11, 80), wide79 + ".");

  const std::string wide80(80, 'v');  // column 0: starts at the cursor
  console.moveTo(5, 12);
  centreOnRow(console, wide80);
  // Columns 5 to 80 take 76 characters; the other four wrap to the next row.
  EXPECT_EQ(cellText(console, 1, 12, 80), "...." + std::string(76, 'v'));
  EXPECT_EQ(cellText(console, 1, 13, 5), "vvvv.");
}

TEST_F(ScreenTest, DrawDoubleBoxPutsCornersAtTheFarCells) {
  console.setAttribute(0x1F);
  // Width 40 puts the right edge in column 41 with 39 bars between the corners; height 13 puts the
  // bottom edge in row 14.
  drawDoubleBox(console, 1, 1, 40, 13);
  std::string horizontal;
  for (int i = 0; i < 39; ++i) horizontal += "\u2550";
  EXPECT_EQ(cellText(console, 1, 1, 42), "\u2554" + horizontal + "\u2557.");
  for (int y = 2; y <= 13; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(cellText(console, 1, y, 42),
              "\u2551" + std::string(39, '.') + "\u2551.");
  }
  EXPECT_EQ(cellText(console, 1, 14, 42), "\u255a" + horizontal + "\u255d.");
  EXPECT_EQ(console.cell(41, 14).attribute, 0x1F);
  EXPECT_EQ(console.screenCursorY(), 15) << "one row below the frame";

  // A new console, so that the first frame's cells cannot appear in these rows.
  Console other(sink);
  drawDoubleBox(other, 5, 3, 2, 2);
  EXPECT_EQ(cellText(other, 5, 3, 3), "\u2554\u2550\u2557");
  EXPECT_EQ(cellText(other, 5, 4, 3), "\u2551.\u2551");
  EXPECT_EQ(cellText(other, 5, 5, 3), "\u255a\u2550\u255d");
}

TEST(TextHelpers, CopyRangeAndShortenForDisplay) {
  struct Range {
    std::size_t first, last;
    const char* result;
  };
  // The source has 14 characters, so 13 is its last position and a `first` of 14 gives an empty
  // result.
  const Range ranges[] = {{0, 2, "##0"}, {2, 9, "00010002"}, {2, 13, "00010002.REQ"},
                          {2, 14, "00010002.REQ"},  // last = length: to the end
                          {3, 2, ""},  {14, 20, ""},  {13, 13, "Q"}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(::testing::Message() << r.first << ".." << r.last);
    EXPECT_EQ(copyRange("##00010002.REQ", r.first, r.last), r.result);
  }
  EXPECT_EQ(copyRange("", 0, 0), "");

  struct Shorten {
    std::string text;
    std::size_t limit;
    std::string shown;
  };
  const Shorten cases[] = {
      {"/srv/fido/inbound/12/", 21, "/srv/fido/inbound/12/"},
      {"/srv/fido/inbound/123/", 21, "<srv/fido/inbound/123/"},
      {"", 20, ""},
      {std::string(300, 'x') + "END", 25, "<" + std::string(22, 'x') + "END"},
  };
  for (const Shorten& s : cases) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(shortenForDisplay(s.text, s.limit), s.shown);
    // The mark comes on top of the limit, hence the one extra character.
    EXPECT_LE(s.shown.size(), s.limit + 1);
  }
}

}  // namespace
}  // namespace quillmar
