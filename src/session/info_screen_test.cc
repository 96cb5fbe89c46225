/*
 * Draws the information screen into the fixture's console and reads the cells back, checking
 * characters and colours separately. `inside` compares a whole row of the box, which catches
 * leftovers and text in the wrong place, while `expectItem` checks one text at its column in one
 * colour. The tests that loop over cases draw again on the same console, so each drawing must also
 * remove what the one before it showed.
 */
#include "session/info_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "session/session.h"
#include "test_support.h"

namespace quillmar {
namespace {

using testing::SessionFixture;

// The high four bits of an attribute are the background and the low four the foreground: 0x1E is
// colour 14, yellow, on colour 1, blue.
constexpr std::uint8_t kLabel = 0x1F;     // white on blue
constexpr std::uint8_t kValue = 0x1E;     // yellow on blue
constexpr std::uint8_t kRed = 0x1C;       // light red on blue
constexpr std::uint8_t kBlank = 0x1F;     // the inside of the box
constexpr std::uint8_t kDate = 0x0F;      // white on black
constexpr std::uint8_t kStatus = 0x70;    // black on light grey
constexpr std::uint8_t kOutside = 0x07;   // what the console started with

class InfoScreenTest : public ::testing::Test {
 protected:
  InfoScreenTest() {
    Settings& set = f.session.settings;
    // Starts from the default settings, so that nothing the fixture has set shows up in a row.
    set = Settings{};
    set.inboundDir = "/fido/in/";
    set.outboundDir = "/fido/out/";
    set.transferDir = "/fido/xfer/";
    f.session.mode = SessionMode::Test;
  }
  Settings& settings() { return f.session.settings; }
  const Console& screen() { return f.console; }

  // Reads `length` cells to the right from (x, y) as UTF-8. A cell holding no character comes out
  // as a dot, so it cannot pass for a blank.
  std::string text(int x, int y, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
      const char32_t ch = f.console.cell(x + i, y).ch;
      if (ch == 0) {
        out += '.';
      } else {
        appendUtf8(out, ch);
      }
    }
    return out;
  }
  // The row inside the box, columns 2 to 40.
  std::string inside(int y) { return text(2, y, 39); }

  // `expected` stands at (x, y) in `attribute`.
  void expectItem(int x, int y, const std::string& expected,
                  std::uint8_t attribute) {
    SCOPED_TRACE(::testing::Message() << "at (" << x << ", " << y << ") " << expected);
    // Counts characters, not bytes, because a cell holds one character. UTF-8 continuation bytes
    // have 10 as their top bits and are skipped: a box corner is three bytes but counts as 1.
    int length = 0;
    for (char ch : expected) length += (ch & 0xC0) != 0x80;
    EXPECT_EQ(text(x, y, length), expected);
    for (int i = 0; i < length; ++i) {
      ASSERT_EQ(f.console.cell(x + i, y).attribute, attribute) << "column " << x + i;
    }
  }
  std::string padded(const std::string& s) {
    // `s` may have at most 39 characters. With more, the unsigned subtraction wraps around and the
    // string constructor throws.
    return s + std::string(39 - s.size(), ' ');
  }

  SessionFixture f;
};

TEST_F(InfoScreenTest, TestModeLayoutAndColours) {
  // Text outside the box, there to prove that the whole screen is cleared; row 20 is checked for
  // blanks further down.
  f.console.moveTo(10, 20);
  f.console.print("old text");
  showInformationScreen(f.session);

  // With a corner at either end the border is 41 cells wide, columns 1 to 41, and it runs from row
  // 1 to row 14.
  std::string line;
  for (int i = 0; i < 39; ++i) line += "\u2550";
  expectItem(1, 1, "\u2554" + line + "\u2557", kLabel);
  expectItem(1, 14, "\u255a" + line + "\u255d", kLabel);
  for (int y = 2; y <= 13; ++y) {
    SCOPED_TRACE(y);
    expectItem(1, y, "\u2551", kLabel);
    expectItem(41, y, "\u2551", kLabel);
  }
  expectItem(4, 2, "    Quillmar V1.15 for OS/2 ", kLabel);
  // Six blanks here against four above: the title is printed from column 4, and the row is read
  // from column 2.
  EXPECT_EQ(inside(2), padded("      Quillmar V1.15 for OS/2"));
  EXPECT_EQ(inside(3), padded(""));
  EXPECT_EQ(inside(4), padded(""));
  expectItem(2, 5, "Testing", kRed);
  expectItem(2, 6, "Outbound Requestfile:", kLabel);
  expectItem(2, 7, padded(""), kBlank);
  expectItem(2, 8, "Standard Inbound:", kLabel);
  expectItem(19, 8, "/fido/in/", kValue);
  expectItem(2, 9, "Standard Outbound:", kLabel);
  expectItem(20, 9, "/fido/out/", kValue);
  expectItem(2, 10, "No Logfile is used.", kLabel);
  expectItem(2, 11, "Request counter set to : ", kLabel);
  expectItem(27, 11, "endless.", kValue);
  expectItem(2, 12, padded(""), kBlank);
  expectItem(2, 13, padded(""), kBlank);
  for (int y = 3; y <= 13; ++y) {
    SCOPED_TRACE(y);
    // Only the background is compared, since the foreground changes between labels, values and the
    // red texts.
    for (int x = 2; x <= 40; ++x) ASSERT_EQ(screen().cell(x, y).attribute >> 4, 1);
  }

  expectItem(42, 5, " ", kOutside);
  expectItem(43, 5, "Compiling Date :Sep 27 1996", kDate);
  // The date text takes 27 columns from 43 and ends at 69. The 11 cells up to column 80 must keep
  // the starting colours.
  expectItem(70, 5, std::string(11, ' '), kOutside);
  expectItem(1, 20, std::string(80, ' '), kOutside);  // the screen was cleared
  // The status text is centred in 80 columns: 30 blanks, 19 characters, 31 blanks.
  expectItem(1, 24, std::string(30, ' ') + "Building infoscreen" + std::string(31, ' '),
             kStatus);
  EXPECT_EQ(f.console.attribute(), 0x1F) << "white on blue afterwards";
  EXPECT_EQ(f.streams.both, "") << "nothing on the streams";
}

TEST_F(InfoScreenTest, ModeLine) {
  struct Case {
    SessionMode mode;
    bool autoReorg;
    const char* line;
  };
  // Out and Test have autoReorg set to show that it changes nothing outside the IN mode.
  const Case cases[] = {
      {SessionMode::In, false, "IN-Linking without AR"},
      {SessionMode::In, true, "IN-Linking with AR"},
      {SessionMode::Out, true, "OUT-Linking"},
      {SessionMode::Test, true, "Testing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    f.session.mode = c.mode;
    settings().autoReorg = c.autoReorg;
    showInformationScreen(f.session);
    // The padded comparison also fails if the tail of a longer line from the case before is still
    // there.
    EXPECT_EQ(inside(5), padded(c.line));
    expectItem(2, 5, c.line, kRed);
    EXPECT_EQ(inside(7), padded("")) << "no request file yet";
  }
}

TEST_F(InfoScreenTest, LongDirectoriesAreShownByTheirTails) {
  struct Case {
    std::string inbound, outbound;
    std::string shownIn, shownOut;
  };
  const std::string in21 = "/srv/fido/inbound/12/";   // 21 characters
  const std::string in30 = "/srv/fido/protected/inbound/1/";  // 30
  const std::string out20 = "/srv/fido/outbound1/";   // 20
  const std::string out21 = "/srv/fido/outbound12/";  // 21
  // The first case is exactly at the limits of 21 and 20 and is shown whole. In the second, 30
  // characters lose their first 9 and 21 lose their first 1, each with "<" put in front.
  const Case cases[] = {
      {in21, out20, in21, out20},
      {in30, out21, "<" + in30.substr(9), "<" + out21.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inbound);
    settings().inboundDir = c.inbound;
    settings().outboundDir = c.outbound;
    showInformationScreen(f.session);
    EXPECT_EQ(inside(8), padded("Standard Inbound:" + c.shownIn));
    expectItem(19, 8, c.shownIn, kValue);
    EXPECT_EQ(inside(9), padded("Standard Outbound:" + c.shownOut));
    expectItem(20, 9, c.shownOut, kValue);
    // The longest values end at column 40, so the border next to them must be intact.
    expectItem(41, 8, "\u2551", kLabel);
    expectItem(41, 9, "\u2551", kLabel);
  }
}

TEST_F(InfoScreenTest, LogFileRowWithItsLevelLetter) {
  struct Case {
    std::string logFile;
    LogLevel level;
    std::string shown;
    int letterColumn;
  };
  const std::string log25 = "/var/log/fido/quillm.log";  // 24
  const std::string long40 = "/var/log/fidonet/node/quillmar-sessions.log";
  // At 25 characters the path is still whole: columns 10 to 34, a space, the letter at 36. A
  // longer one gains the "<" and moves the letter to 37. An empty path leaves only the space, with
  // the letter at 11.
  const Case cases[] = {
      {log25 + "x", LogLevel::All, log25 + "x", 36},
      {log25 + "x", LogLevel::ErrorsOnly, log25 + "x", 36},
      {long40, LogLevel::All, "<" + long40.substr(long40.size() - 25), 37},
      {"", LogLevel::ErrorsOnly, "", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logFile);
    settings().logEnabled = true;
    settings().logFile = c.logFile;
    settings().logLevel = c.level;
    showInformationScreen(f.session);
    const std::string letter = c.level == LogLevel::All ? "A" : "E";
    EXPECT_EQ(inside(10), padded("Logfile:" + c.shown + " " + letter));
    expectItem(2, 10, "Logfile:", kLabel);
    // The space after the path is printed together with it, so it is yellow as well.
    expectItem(10, 10, c.shown + " ", kValue);
    expectItem(c.letterColumn, 10, letter, kRed);
  }
}

TEST_F(InfoScreenTest, RequestCounter) {
  struct Case {
    int maxCounter;
    const char* shown;
  };
  // Zero and kEndlessCounter have to read the same; the numbers show their plain digits.
  for (const Case& c : {Case{5, "5"}, Case{1, "1"}, Case{999, "999"},
                        Case{kEndlessCounter, "endless."}, Case{0, "endless."}}) {
    SCOPED_TRACE(c.maxCounter);
    settings().maxCounter = c.maxCounter;
    showInformationScreen(f.session);
    EXPECT_EQ(inside(11), padded(std::string("Request counter set to : ") + c.shown));
    expectItem(27, 11, c.shown, kValue);
  }
}

TEST_F(InfoScreenTest, TransferRows) {
  struct Case {
    TransferMode mode;
    bool keep;
    std::string dir;
    std::string row12;
    int column;
    std::string shown;
    std::string row13;
  };
  const std::string long25 = "/srv/fido/received/files/";
  // The None case sets a directory and keepFileDate on purpose: both rows must stay blank all the
  // same. The long directory has 25 characters, of which the last 20 are shown after "<".
  const Case cases[] = {
      {TransferMode::None, true, "/x/", "", 0, "", ""},
      {TransferMode::Copy, false, "/fido/xfer/", "Copying files to:", 19, "/fido/xfer/",
       "Setting files to actual date and time"},
      {TransferMode::Move, true, "/fido/xfer/", "Moving files to:", 18, "/fido/xfer/",
       "Keeping original date and time"},
      {TransferMode::Copy, true, long25, "Copying files to:", 19, "<" + long25.substr(5),
       "Keeping original date and time"},
      {TransferMode::Move, false, long25, "Moving files to:", 18, "<" + long25.substr(5),
       "Setting files to actual date and time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row12 + c.dir);
    settings().transferMode = c.mode;
    settings().keepFileDate = c.keep;
    settings().transferDir = c.dir;
    showInformationScreen(f.session);
    EXPECT_EQ(inside(12), padded(c.row12 + c.shown));
    EXPECT_EQ(inside(13), padded(c.row13));
    // Without a transfer there is no label or value to look up, and the column of that case is
    // just a placeholder 0.
    if (c.mode == TransferMode::None) continue;
    expectItem(2, 12, c.row12, kLabel);
    expectItem(c.column, 12, c.shown, kValue);
    expectItem(2, 13, c.row13, kLabel);
  }
}

}  // namespace
}  // namespace quillmar
