/*
 * Checks the exact escape sequences that renderChanges() produces and the text that terminalSafe()
 * lets through, without a real terminal. Tests draw on a Console and render it against a
 * TerminalShadow. The shadow remembers what earlier calls sent, so the order of render calls
 * within a test decides the expected output.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace quillmar {
namespace {

using testing::CaptureSink;

class RenderTest : public ::testing::Test {
 protected:
  CaptureSink sink;
  Console console{sink};
  TerminalShadow shadow;
};

TEST_F(RenderTest, SendsOnlyChangedCellsAndColourChanges) {
  console.setForeground(15);
  console.setBackground(1);
  console.moveTo(3, 2);
  console.print("AB");
  // Foreground 15 is bright white, 90 + 7 = 97; background 1 is PC blue, ANSI 4, so 40 + 4 = 44.
  EXPECT_EQ(renderChanges(shadow, console),
            "\x1b[2;3H\x1b[0;97;44mAB\x1b[2;5H");
  EXPECT_EQ(renderChanges(shadow, console), "\x1b[2;5H") << "nothing changed";

  console.moveTo(4, 2);
  console.print("C");
  console.moveTo(3, 2);
  console.print("A");  // the same as before: not sent again
  console.moveTo(10, 3);
  // No colour sequence is expected, as the shadow still holds the attribute sent last.
  EXPECT_EQ(renderChanges(shadow, console), "\x1b[2;4HC\x1b[3;10H");

  console.setForeground(14);
  console.moveTo(4, 2);
  console.print("C");  // same character, new colour
  EXPECT_EQ(renderChanges(shadow, console), "\x1b[2;4H\x1b[0;93;44mC\x1b[2;5H");
}

TEST_F(RenderTest, MapsPcColoursToAnsiColours) {
  struct Case {
    std::uint8_t attribute;
    const char* sgr;
  };
  // In 0x14 the low digit 4 is PC red, ANSI 1, giving 31; the high digit 1 is blue, giving 44.
  const Case cases[] = {
      {0x07, "0;37;40"}, {0x70, "0;30;47"}, {0x1F, "0;97;44"},
      {0x1E, "0;93;44"}, {0x1C, "0;91;44"}, {0x14, "0;31;44"},
      {0x01, "0;34;40"}, {0x02, "0;32;40"}, {0x03, "0;36;40"},
      {0x05, "0;35;40"}, {0x06, "0;33;40"}, {0x08, "0;90;40"},
      {0x09, "0;94;40"}, {0x0A, "0;92;40"}, {0x0B, "0;96;40"},
      {0x0D, "0;95;40"}, {0x20, "0;30;42"}, {0x30, "0;30;46"},
      {0x40, "0;30;41"}, {0x50, "0;30;45"}, {0x60, "0;30;43"},
      {0x8F, "0;97;40"},  // blinking is not shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.attribute));
    TerminalShadow fresh;
    Console one(sink);
    one.setAttribute(c.attribute);
    one.putChar(U'x');
    EXPECT_EQ(renderChanges(fresh, one),
              "\x1b[1;1H\x1b[" + std::string(c.sgr) + "mx\x1b[1;2H");
  }
}

TEST_F(RenderTest, ControlCharactersAreShownAsQuestionMarks) {
  // The bytes C2 85 are one control character, U+0085, so three question marks stand before the z,
  // and nine cells are filled.
  console.print("a\x1b[2J\x7f\xc2\x85\x07z");
  const std::string out = renderChanges(shadow, console);
  EXPECT_EQ(out, "\x1b[1;1H\x1b[0;37;40ma?[2J???z\x1b[1;10H");
  // The literal is split before the c, which would otherwise be read as another digit of the hex
  // escape.
  EXPECT_EQ(terminalSafe("a\x1b]2;x\x07\tb\r\n\xc2\x9b" "c\u2554"),
            "a?]2;x??b?\n?c\u2554");
}

TEST_F(RenderTest, UnwrittenCellsAreNeverSent) {
  console.moveTo(40, 12);
  console.putChar(U'\u2550');
  EXPECT_EQ(renderChanges(shadow, console),
            "\x1b[12;40H\x1b[0;37;40m\u2550\x1b[12;41H");
}

TEST_F(RenderTest, ScrollsMoveTheTerminalRowsAndOnlyTheNewRowIsSent) {
  console.moveTo(1, 2);
  console.print("X");
  renderChanges(shadow, console);
  console.setAttribute(0x1F);
  console.moveTo(5, 25);
  console.putChar(U'\n');
  const std::string out = renderChanges(shadow, console);
  const std::string scroll = "\x1b[1;25r\x1b[25;1H\n\x1b[r";
  ASSERT_EQ(out.substr(0, scroll.size()), scroll);
  EXPECT_EQ(out.find('X'), std::string::npos) << "moved by the terminal itself";
  // The shadow's new row is empty after the scroll, so all 80 coloured blanks differ from it and
  // are sent.
  EXPECT_EQ(out.substr(scroll.size()),
            "\x1b[25;1H\x1b[0;97;44m" + std::string(80, ' ') + "\x1b[25;5H");
  EXPECT_EQ(console.cell(1, 1).ch, U'X');
  EXPECT_EQ(renderChanges(shadow, console), "\x1b[25;5H");
}

TEST_F(RenderTest, ScrollOfAPartialWindowIsDrawnCellByCell) {
  console.setWindow(2, 2, 4, 3);
  console.print("abcde");
  renderChanges(shadow, console);
  console.print("fg");  // past the bottom corner: the window scrolls
  const std::string out = renderChanges(shadow, console);
  EXPECT_EQ(out.find("r\x1b"), std::string::npos) << "no scroll region";
  // The window is three columns by two rows and held abc over de. Writing f fills its corner and
  // scrolls it, leaving def over g.
  EXPECT_EQ(out, "\x1b[2;2Hdef\x1b[3;2Hg  \x1b[3;3H");
}

}  // namespace
}  // namespace quillmar
