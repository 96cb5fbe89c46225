/*
 * Runs the program, and once a plain shell command, in a tmux pane and compares the captured
 * Screen with what a user should see: characters, PC colours, cursor and exit code. Tests of the
 * program prepare a Node, write a configuration unless its absence or content is the point, run,
 * and then read the finished snapshot. Cells are addressed from 1, column first. The text that the
 * options print before and after the run shows whether the screen was cleared or scrolled and
 * where later output lands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tmux_support.h"

namespace quillmar::testing {
namespace {

// These are PC colour numbers, so blue is 1 and not the ANSI 4; compare them with pcForeground and
// pcBackground, not with fg and bg.
constexpr int kBlack = 0, kBlue = 1, kGrey = 7, kLightRed = 12,
              kYellow = 14, kWhite = 15;

// Counts the bytes that don't continue a UTF-8 character, that is, those not of the form 10xxxxxx.
// The frame character U+2551 has three bytes and counts as 1. The result serves as a number of
// columns, which holds only for characters one column wide.
int characters(const std::string& utf8) {
  int n = 0;
  for (char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// `text` stands at (x, y) in the PC colours `fg` on `bg`.
void expectText(const Screen& s, int x, int y, const std::string& text, int fg,
                int bg) {
  SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ") \"" << text << "\"");
  const int n = characters(text);
  // A fatal assertion leaves only this function, so after a mismatch the calling test goes on with
  // its next expectation.
  ASSERT_EQ(s.text(x, y, n), text) << s.dump();
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(s.cell(x + i, y).pcForeground, fg) << "column " << x + i;
    ASSERT_EQ(s.cell(x + i, y).pcBackground, bg) << "column " << x + i;
  }
}

// Takes a string because a frame character is several bytes long, which the fill constructor of
// std::string can't repeat.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The information screen of a test run, as the sysop sees it.
void expectInformationScreen(const Screen& s, const Node& node) {
  // The corners stand in columns 1 and 41, which leaves 39 columns, 2 to 40, for the line between
  // them.
  const std::string line = repeat("\u2550", 39);
  expectText(s, 1, 1, "\u2554" + line + "\u2557", kWhite, kBlue);
  expectText(s, 1, 14, "\u255a" + line + "\u255d", kWhite, kBlue);
  for (int y = 2; y <= 13; ++y) {
    expectText(s, 1, y, "\u2551", kWhite, kBlue);
    expectText(s, 41, y, "\u2551", kWhite, kBlue);
    // Checks only the background, since this also covers blanks and gaps that no text expectation
    // below reaches.
    for (int x = 2; x <= 40; ++x) {
      ASSERT_EQ(s.cell(x, y).pcBackground, kBlue) << x << "," << y;
    }
  }
  // The title has 29 characters, so 10 blanks fill it up to the 39 columns inside the frame.
  const std::string title = "      Quillmar V1.15 for OS/2";
  expectText(s, 2, 2, title + std::string(39 - title.size(), ' '), kWhite, kBlue);
  expectText(s, 2, 3, std::string(39, ' '), kWhite, kBlue);
  expectText(s, 2, 5, "Testing", kLightRed, kBlue);
  expectText(s, 2, 6, "Outbound Requestfile:", kWhite, kBlue);
  expectText(s, 2, 7, std::string(39, ' '), kWhite, kBlue);
  expectText(s, 2, 8, "Standard Inbound:", kWhite, kBlue);
  // The label fills columns 2 to 18, so the value starts at 19, and "<" plus 21 characters end at
  // column 40, just inside the frame. The directory's path must have at least 21 characters, or
  // the subtraction wraps and substr throws.
  const std::string in = node.in.substr(node.in.size() - 21);
  expectText(s, 19, 8, "<" + in, kYellow, kBlue);
  expectText(s, 2, 9, "Standard Outbound:", kWhite, kBlue);
  expectText(s, 20, 9, "<" + node.out.substr(node.out.size() - 20), kYellow, kBlue);
  expectText(s, 2, 10, "Logfile:", kWhite, kBlue);
  // The 21 characters of the path and one blank take columns 10 to 31, right up to the letter in
  // column 32.
  expectText(s, 10, 10, "/var/log/quillmar.log ", kYellow, kBlue);
  expectText(s, 32, 10, "E", kLightRed, kBlue);
  expectText(s, 2, 11, "Request counter set to : ", kWhite, kBlue);
  expectText(s, 27, 11, "3", kYellow, kBlue);
  expectText(s, 2, 12, "Moving files to:", kWhite, kBlue);
  // Unlike the two directories above, this value stops short of the frame: it starts at 18 and its
  // 21 characters end at column 38.
  expectText(s, 18, 12, "<" + node.xfer.substr(node.xfer.size() - 20), kYellow, kBlue);
  expectText(s, 2, 13, "Keeping original date and time", kWhite, kBlue);
  expectText(s, 42, 5, " ", kGrey, kBlack);
  expectText(s, 43, 5, "Compiling Date :Sep 27 1996", kWhite, kBlack);
  expectText(s, 42, 1, std::string(39, ' '), kGrey, kBlack);
  expectText(s, 1, 15, std::string(80, ' '), kGrey, kBlack);
  expectText(s, 1, 23, std::string(80, ' '), kGrey, kBlack);
  expectText(s, 1, 24, std::string(32, ' '), kBlack, kGrey);
  // The 14 characters end at column 46. Column 47 is left out here, and callers that care about it
  // check it themselves.
  expectText(s, 33, 24, "Normal ending.", kBlack, kGrey);
  expectText(s, 48, 24, std::string(33, ' '), kBlack, kGrey);  // 47: the cursor
  // Starts at column 2 because a test may have its "#" marker printed in column 1 of this row.
  expectText(s, 2, 25, std::string(79, ' '), kGrey, kBlack);
}

// Writes the settings that expectInformationScreen and the plain listing rely on, such as the
// counter 3 and the move directory. A changed value here must be changed in those expectations
// too.
void configure(Node& node) {
  node.standardConfig(
      "LOGFILE=/var/log/quillmar.log\nLOGLEVEL=error\nMAXCOUNTER=3\n"
      "MOVEFILES=" + node.xfer + "\nNEWDATE=OFF\n");
}

// The harness itself: colours as the program's renderer sends them come
// back as the PC colours it meant.
TEST(TmuxHarness, ReadsTextColoursAndCursor) {
  TmuxOptions options;
  options.width = 30;
  options.height = 5;
  // The doubled backslashes leave the escapes for the shell's printf to decode. Code 91 is ANSI
  // colour 9, which becomes PC 8 + 4 = 12, and 41 is ANSI 1, which becomes PC 4; the octal bytes
  // are U+2554.
  const Screen s = runCommandInTmux(
      {"/bin/sh", "-c",
       "printf '\\033[0;97;44mAB\\033[0;30;47m \\033[0;91;41m\\342\\225\\224"
       "\\n\\033[0;33;40mx\\033[0m y'; exit 7"},
      options);
  ASSERT_TRUE(s.exited) << s.dump();
  EXPECT_EQ(s.exitCode, 7);
  EXPECT_EQ(s.text(1, 1, 5), "AB \u2554 ");
  EXPECT_EQ(s.cell(1, 1).pcForeground, 15);
  EXPECT_EQ(s.cell(2, 1).pcBackground, 1);
  EXPECT_EQ(s.cell(3, 1).pcForeground, 0);
  EXPECT_EQ(s.cell(3, 1).pcBackground, 7);
  EXPECT_EQ(s.cell(4, 1).pcForeground, 12);
  EXPECT_EQ(s.cell(4, 1).pcBackground, 4);
  EXPECT_EQ(s.cell(5, 1).fg, -1) << "never written";
  EXPECT_EQ(s.row(2), "x y" + std::string(27, ' '));
  EXPECT_EQ(s.cell(1, 2).pcForeground, 6);
  // The reset before this character brings back the default colour, which is -1 and differs from
  // an explicit black, 0.
  EXPECT_EQ(s.cell(3, 2).fg, -1);
  EXPECT_EQ(s.cursorX, 4);
  EXPECT_EQ(s.cursorY, 2);
  EXPECT_EQ(pcColour(-1), -1);
}

TEST(TerminalScreen, TestModeShowsTheInformationScreen) {
  Node node;
  configure(node);
  TmuxOptions options;
  // Printed ahead of the program, so that its absence afterwards proves that the screen was
  // cleared.
  options.before = "sysop@node:~$ quillmar JLL\n";
  options.after = "#";
  const Screen s = runInTmux(node, {"JLL"}, options);
  ASSERT_TRUE(s.exited) << s.dump();
  EXPECT_EQ(s.exitCode, 0);
  expectInformationScreen(s, node);
  EXPECT_FALSE(s.contains("sysop@node")) << "the screen was cleared";
  EXPECT_FALSE(s.contains("Using configfile"));

  // The program ends with the terminal's default colours, a visible
  // cursor and a line feed after the status text: what follows starts on a
  // row of its own.
  expectText(s, 47, 24, " ", kBlack, kGrey);
  EXPECT_EQ(s.text(1, 25, 1), "#");
  EXPECT_EQ(s.cell(1, 25).fg, -1);
  EXPECT_EQ(s.cell(1, 25).bg, -1);
  EXPECT_TRUE(s.cursorVisible);
  EXPECT_EQ(s.cursorY, 25);
  EXPECT_EQ(s.cursorX, 2);
}

// The warnings of the test mode stand below the information box, which
// stays in view.
TEST(TerminalScreen, TestModeWarningsStandBelowTheBox) {
  Node node;
  // The key lacks the final S of MOVEFILES, so it counts as unknown and the move directory isn't
  // set.
  node.standardConfig("MOVEFILE=" + node.xfer + "\n");
  const Screen s = runInTmux(node, {"JLL"});
  ASSERT_TRUE(s.exited) << s.dump();
  EXPECT_EQ(s.exitCode, 0);
  EXPECT_EQ(s.text(1, 1, 1), "\u2554") << s.dump();
  expectText(s, 2, 5, "Testing", kLightRed, kBlue);
  const std::string warning = "quillmar: warning: " + node.prog +
                              "QUILLMAR.CFG line 3: \"MOVEFILE\" is no "
                              "configuration key; the line is ignored";
  // Even without the directory the warning has 95 characters, so it wraps at column 80 and the two
  // rows are joined before comparing. The padding needs a warning of at most 160 characters, which
  // leaves 65 for the program directory.
  EXPECT_EQ(s.row(15) + s.row(16), warning + std::string(160 - warning.size(), ' '))
      << s.dump();
  expectText(s, 1, 15, "quillmar", kGrey, kBlack);
  EXPECT_FALSE(s.contains("INBOUND=")) << "no listing on a screen";
  expectText(s, 33, 24, "Normal ending.", kBlack, kGrey);
}

// A terminal that cannot be drawn on gets what a pipe gets: plain text,
// the settings listing included, and no colour or box anywhere.
TEST(TerminalScreen, NoDrawingOnATerminalThatCannotShowTheScreen) {
  Node node;
  configure(node);
  // One way to make the terminal unfit: `env` holds arguments for /usr/bin/env that come before
  // the program, and `height` is the pane's height.
  struct Case {
    const char* name;
    std::vector<std::string> env;
    int height;
  };
  const Case cases[] = {
      {"TERM=dumb", {"TERM=dumb"}, 25},
      {"TERM empty", {"TERM="}, 25},
      {"TERM unset", {"-u", "TERM"}, 25},
      {"80 x 24", {}, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TERM is changed inside the pane, since tmux sets its own value for the commands it starts.
    // The program is then an argument of env, so this test can't use runInTmux and must set the
    // directory itself.
    std::vector<std::string> command = {"/usr/bin/env"};
    command.insert(command.end(), c.env.begin(), c.env.end());
    command.push_back(node.binary);
    command.push_back("JLL");
    TmuxOptions options;
    options.directory = node.prog;
    options.height = c.height;
    options.after = "#";
    const Screen s = runCommandInTmux(command, options);
    ASSERT_TRUE(s.exited) << s.dump();
    EXPECT_EQ(s.exitCode, 0);
    // The level was configured in lower case and is listed in upper case. Keys that configure()
    // doesn't name, such as BUSYWAIT, are listed too.
    const std::string rows[] = {
        "Using configfile    :" + node.prog + "QUILLMAR.CFG",
        "Using temporaryfile :" + node.prog + "QUILLMAR.TMP",
        "Using exceptionfile :" + node.prog + "QUILLMAR.EXC",
        "Using counterfile   :" + node.prog + "QUILLMAR.CNT",
        "",
        "",
        "INBOUND=" + node.in,
        "OUTBOUND=" + node.out,
        "LOGFILE=/var/log/quillmar.log",
        "LOGLEVEL=ERROR",
        "MAXCOUNTER=3",
        "AUTOREORG=OFF",
        "CLOFILE=NONE",
        "NEWDATE=OFF",
        "BUSYWAIT=60",
        "MOVEFILES=" + node.xfer,
    };
    int y = 1;
    for (const std::string& row : rows) {
      EXPECT_EQ(s.row(y), row + std::string(80 - row.size(), ' ')) << s.dump();
      ++y;
    }
    // In the case with 24 rows, row 25 lies outside the grid; cell() answers with a default cell
    // there, so the loop needs no special limit.
    for (y = 1; y <= 25; ++y) {
      for (int x = 1; x <= 80; ++x) {
        ASSERT_EQ(s.cell(x, y).fg, -1) << "no colour: " << x << "," << y;
        ASSERT_EQ(s.cell(x, y).bg, -1) << x << "," << y;
      }
    }
    EXPECT_FALSE(s.contains("\u2550")) << "no box";
    EXPECT_FALSE(s.contains("ending")) << "no status line";
  }
}

TEST(TerminalScreen, ALargerTerminalIsUsedOnlyInItsTopLeft80x25) {
  Node node;
  configure(node);
  TmuxOptions options;
  options.width = 100;
  options.height = 30;
  const Screen s = runInTmux(node, {"jll"}, options);
  ASSERT_TRUE(s.exited) << s.dump();
  EXPECT_EQ(s.exitCode, 0);
  // Without the full size, the check of the outer area would prove nothing, because cell() returns
  // a blank default cell for places outside the grid.
  ASSERT_EQ(s.width, 100);
  ASSERT_EQ(s.height, 30);
  expectInformationScreen(s, node);
  expectText(s, 47, 24, " ", kBlack, kGrey);
  for (int y = 1; y <= 30; ++y) {
    // Rows 1 to 25 are checked from column 81, right of the program's area; the rows below it are
    // checked from column 1.
    for (int x = y <= 25 ? 81 : 1; x <= 100; ++x) {
      const TermCell& c = s.cell(x, y);
      ASSERT_EQ(c.ch, " ") << x << "," << y << "\n" << s.dump();
      ASSERT_EQ(c.fg, -1) << x << "," << y;
      ASSERT_EQ(c.bg, -1) << x << "," << y;
    }
  }
}

TEST(TerminalScreen, AParameterErrorLeavesTheScreenAsItWas) {
  Node node;
  configure(node);
  TmuxOptions options;
  options.before = "earlier output\nsysop@node:~$ quillmar\n";
  options.after = "#";
  const Screen s = runInTmux(node, {}, options);
  ASSERT_TRUE(s.exited) << s.dump();
  EXPECT_EQ(s.exitCode, 2);
  // The earlier output must still be on top, as nothing is cleared. All 20 rows fit the screen, so
  // nothing scrolls, and "#" on a row of its own shows that the usage text ended with a line feed.
  const std::string rows[] = {
      "earlier output",
      "sysop@node:~$ quillmar",
      "Using configfile    :" + node.prog + "QUILLMAR.CFG",
      "Using temporaryfile :" + node.prog + "QUILLMAR.TMP",
      "Using exceptionfile :" + node.prog + "QUILLMAR.EXC",
      "Using counterfile   :" + node.prog + "QUILLMAR.CNT",
      "",
      "",
      "Not enough parameters!",
      "The parameters of Quillmar V1.15:",
      "",
      "To read the requestfile :",
      "",
      " QUILLMAR IN",
      "",
      "To compare the datas and maybe to create a new requestfile",
      "",
      " QUILLMAR OUT",
      "",
      "#",
  };
  int y = 1;
  for (const std::string& row : rows) {
    SCOPED_TRACE(y);
    EXPECT_EQ(s.row(y), row + std::string(80 - row.size(), ' ')) << s.dump();
    for (int x = 1; x <= 80; ++x) {
      ASSERT_EQ(s.cell(x, y).fg, -1) << "no colour anywhere: " << x << "," << y;
      ASSERT_EQ(s.cell(x, y).bg, -1) << x << "," << y;
    }
    ++y;
  }
  EXPECT_TRUE(s.cursorVisible);
}

TEST(TerminalScreen, AMissingConfigFileShowsItsMessageBelowTheStatusLine) {
  Node node;
  TmuxOptions options;
  options.after = "#";
  const Screen s = runInTmux(node, {"IN"}, options);
  ASSERT_TRUE(s.exited) << s.dump();
  EXPECT_EQ(s.exitCode, 100);
  // The status line was drawn on row 24; the message and the reason after
  // it scrolled the screen up (how far depends on the path's length, since
  // a line of 80 characters wraps).
  const std::string reason =
      "quillmar: " + node.prog + "QUILLMAR.CFG: No such file or directory";
  // Searches upwards from the row where the status line was drawn. If the text is nowhere, y ends
  // at 1 and the assertion on its row fails.
  int y = 24;
  while (y > 1 && s.text(30, y, 21) != "Reading configfile...") --y;
  // The message's row, the reason's rows (a line of 80 characters wraps
  // before its line feed), and the row where the cursor was left: the
  // program adds no line feed of its own there.
  ASSERT_EQ(y, 25 - 3 - static_cast<int>(reason.size() / 80)) << s.dump();
  expectText(s, 1, y, std::string(29, ' ') + "Reading configfile..." +
                          std::string(30, ' '),
             kBlack, kGrey);
  EXPECT_EQ(s.row(y + 1), "Unable to open the configfile" + std::string(51, ' '));
  EXPECT_EQ(s.text(1, y + 2, 80).substr(0, std::min<std::size_t>(reason.size(), 80)),
            reason.substr(0, 80));
  EXPECT_EQ(s.text(1, 25, 1), "#");
  EXPECT_EQ(s.cell(1, 25).fg, -1) << "default colours after the run";
  EXPECT_EQ(s.cell(1, 25).bg, -1);
  // With the status line at row 21, three rows have scrolled away and the fourth line of the
  // announcement is now on top.
  EXPECT_TRUE(s.row(1).rfind("Using ", 0) == 0)
      << "no information screen\n" << s.dump();
  EXPECT_TRUE(s.cursorVisible);
}

TEST(TerminalScreen, ScrollingOnALargerTerminalMovesOnlyRows1To25) {
  Node node;
  TmuxOptions options;
  options.width = 100;
  options.height = 30;
  // Fills rows 1 to 23, so each line's number tells which row it came from once the screen has
  // scrolled.
  for (int i = 1; i <= 23; ++i) options.before += "line " + std::to_string(i) + "\n";
  options.after = "#";
  const Screen s = runInTmux(node, {"OUT"}, options);
  ASSERT_TRUE(s.exited) << s.dump();
  EXPECT_EQ(s.exitCode, 100);
  // The announcement ran on into rows 24 to 27 before the program drew.
  EXPECT_EQ(s.text(1, 26, 50), "Using exceptionfile :" + (node.prog + "QUILLMAR.EXC").substr(0, 29))
      << s.dump();
  EXPECT_EQ(s.text(1, 27, 21), "Using counterfile   :");
  EXPECT_EQ(s.row(28), std::string(100, ' '));
  int y = 24;
  while (y > 1 && s.text(30, y, 21) != "Reading configfile...") --y;
  expectText(s, 30, y, "Reading configfile...", kBlack, kGrey);
  // Written over what the announcement left on that row; the rest of it
  // was never the program's, so it stays.
  EXPECT_EQ(s.text(1, y + 1, 29), "Unable to open the configfile") << s.dump();
  EXPECT_EQ(s.text(1, 25, 2), "# ");
  const std::string first = "line " + std::to_string(25 - y) + " ";
  EXPECT_EQ(s.text(1, 1, static_cast<int>(first.size())), first)
      << "rows scrolled away";
}

TEST(TerminalScreen, AFailingPassEndsWithIrregularEnding) {
  Node node;
  // The slash binds tighter than the plus, so the path is joined before the key is put in front.
  // Its directories don't exist, so the log file can't be created.
  node.standardConfig("LOGFILE=" + node.dir / "no/such/dir/QUILLMAR.LOG\n");
  TmuxOptions options;
  options.after = "#";
  const Screen s = runInTmux(node, {"IN"}, options);
  ASSERT_TRUE(s.exited) << s.dump();
  EXPECT_EQ(s.exitCode, 100);
  // The 17 characters take columns 32 to 48. Column 49 is left unchecked, and the row is blank
  // again from 50 to 80.
  expectText(s, 1, 24, std::string(31, ' ') + "Irregular ending!", kBlack, kGrey);
  expectText(s, 50, 24, std::string(31, ' '), kBlack, kGrey);
  EXPECT_TRUE(s.contains("Unable to open/create the logfile")) << s.dump();
  EXPECT_TRUE(s.contains("quillmar: " + node.dir / "no/such/dir/QUILLMAR.LOG: "));
  EXPECT_TRUE(s.contains("Outbound Requestfile:")) << "the box, scrolled up";
  EXPECT_EQ(s.text(1, 25, 1), "#") << "after a line feed";
  EXPECT_EQ(s.cell(1, 25).fg, -1);
  EXPECT_EQ(s.cell(1, 25).bg, -1);
  EXPECT_TRUE(s.cursorVisible);
}

}  // namespace
}  // namespace quillmar::testing
