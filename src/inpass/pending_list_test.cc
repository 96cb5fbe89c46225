/*
 * Checks how request text is cut into blocks, and how the pending-request file is loaded and
 * rewritten. The file tests store bytes under the fixture's program directory, run `load` or
 * `rewrite` on them, and compare the list, the captured console streams, the stored file and the
 * log text. Where the log is read back, `SessionLog::end` comes first, so the expected text
 * includes the closing line. Expected texts are mostly written with "\n" and turned into their
 * stored form by `crlf`. A second fixture makes chosen file operations fail.
 */
#include "inpass/pending_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/session.h"
#include "test_support.h"

namespace quillmar {
namespace {

using testing::crlf;
using testing::FaultyFileSystem;
using testing::fileExists;
using testing::listDir;
using testing::readFile;
using testing::SessionFixture;
using testing::writeFile;

std::string block(std::string_view name, std::string_view text) {
  std::string out;
  appendRequestBlock(out, name, text);
  return out;
}

// The line feed counts towards the 14 characters of a piece. A line of 13 characters fits together
// with its line feed, but a line of 14 leaves the line feed as a piece of its own, so a blank line
// follows it. With 28 characters the pieces are 14, 14 and the lone line feed, and the first two
// each gain a line feed.
TEST(AppendRequestBlock, RequestLinesBecomeEntryLines) {
  const std::string l13 = "ABCDEFGHI.ZIP";         // 13
  const std::string l14 = "ABCDEFGHIJ.ZIP";        // 14
  const std::string l15 = "ABCDEFGHIJK.ZIP";       // 15
  const std::string l27 = l14 + "LMNOPQRSTUVWX";   // 27
  const std::string l28 = l14 + "0123456789ABCD";  // 28
  struct Case {
    const char* name;
    std::string text;
    std::string entries;
  };
  // The explicit length 11 in the last case keeps the NUL and the text behind it; conversion from
  // a plain literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"no text", "", ""},
      {"empty line", "\n", "\n"},
      {"13 characters", l13 + "\n", l13 + "\n"},
      {"14 characters", l14 + "\n", l14 + "\n\n"},
      {"14 characters, last line without line end", l14, l14 + "\n"},
      {"15 characters", l15 + "\n", l15.substr(0, 14) + "\nP\n"},
      {"27 characters", l27 + "\n", l14 + "\nLMNOPQRSTUVWX\n"},
      {"28 characters", l28 + "\n", l14 + "\n0123456789ABCD\n\n"},
      {"28 characters without line end", l28, l14 + "\n0123456789ABCD\n"},
      {"last line without line end", "A.ZIP\nB.ZIP", "A.ZIP\nB.ZIP\n"},
      {"5, 14 and 17 characters",
       "FILES\n" + l14 + "\nABCDEFGHIJKLMNOPQ\n",
       "FILES\n" + l14 + "\n\nABCDEFGHIJKLMN\nOPQ\n"},
      {"percent signs, blanks and NUL copied unchanged",
       std::string("%s %d!\nA\0B\n", 11), std::string("%s %d!\nA\0B\n", 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(block("00010002.REQ", c.text), "##00010002.REQ\n" + c.entries);
  }
  // The block is added behind text already in `out`, and the name is copied as it is, blank and
  // percent sign included.
  std::string out = "before\n";
  appendRequestBlock(out, "x y%.req", "A\n");
  EXPECT_EQ(out, "before\n##x y%.req\nA\n");
}

// `s` refers into `f`, so `f` must stay declared before it. `path()` has to name the same file as
// the session's `pendingPath`, or the tests would prepare a file that `load` does not read.
struct PendingFileTest : ::testing::Test {
  SessionFixture f;
  Session& s = f.session;
  PendingList list;
  std::string path() const { return f.prog + "QUILLMAR.TMP"; }
  static void noAction(Session&, const std::string&) {}
};

// `FirstLineAction` is a plain function pointer without a context argument, so the callback
// reports through globals. The start value 99 differs from the expected 0, which shows up a
// callback that did not run.
std::string gFirstLineSeen;
std::size_t gEntriesWhenCalled = 99;
PendingList* gList = nullptr;
void rememberFirstLine(Session&, const std::string& line) {
  gFirstLineSeen = line;
  gEntriesWhenCalled = gList->entries.size();
}

// Entries are cut at 24 characters, line feed included. The 30 X's with their line feed give 24
// and 7 characters; "##" with 23 N's gives "##" plus 22 N's, then "N\n". Together with
// "FILES.ZIP\n" and the final empty line that makes six entries.
TEST_F(PendingFileTest, LoadsFirstLineAndPieces) {
  const std::string longName(23, 'N');
  writeFile(path(), crlf("##00010002.REQ\nFILES.ZIP\n" + std::string(30, 'X') +
                         "\n##" + longName + "\n\n"));
  gList = &list;
  gFirstLineSeen.clear();
  ASSERT_EQ(PendingList::load(s, list, rememberFirstLine), Result::Ok);
  EXPECT_EQ(gFirstLineSeen, "##00010002.REQ\n");
  EXPECT_EQ(gEntriesWhenCalled, 0u);
  EXPECT_EQ(list.firstLine, "##00010002.REQ\n");
  const std::vector<std::string> expected = {
      "FILES.ZIP\n",           std::string(24, 'X'),
      std::string(6, 'X') + "\n", "##" + std::string(22, 'N'),
      "N\n",                   "\n"};
  EXPECT_EQ(list.entries, expected);
  EXPECT_EQ(list.entryCount(), 6u);
  // The running count after every read, the last one finding nothing.
  EXPECT_EQ(f.streams.out, "1234566");
  EXPECT_EQ(f.streams.err, "");
  EXPECT_EQ(s.console.screenCursorX(), 75);
  EXPECT_EQ(s.console.screenCursorY(), 24);
  // The running count clears the row from column 70 onwards, so the status message further left is
  // still there after the load.
  EXPECT_NE(s.console.rowText(24).find("Reading temporaryfile..."),
            std::string::npos);

  // Rewritten unchanged, every line whole again.
  ASSERT_EQ(PendingList::rewrite(s, list), Result::Ok);
  EXPECT_EQ(readFile(path()),
            crlf("##00010002.REQ\nFILES.ZIP\n" + std::string(30, 'X') +
                 "\n##" + longName + "\n\n"));
}

// The header has 62 characters. The first 49 become `firstLine`, without a line end, and the other
// 13 with their line feed become the first entry.
TEST_F(PendingFileTest, LongFirstLineAndMissingLineEnds) {
  const std::string header = "##" + std::string(60, 'R');
  writeFile(path(), header + "\r\nA\r\nB");
  ASSERT_EQ(PendingList::load(s, list, noAction), Result::Ok);
  EXPECT_EQ(list.firstLine, header.substr(0, 49));
  EXPECT_EQ(list.entries,
            (std::vector<std::string>{header.substr(49) + "\n", "A\n", "B"}));
  // The last piece, "B", is ended by the end of the text, so no empty read follows it and the 3 is
  // shown once.
  EXPECT_EQ(f.streams.out, "123");
  list.entries[1].clear();
  ASSERT_EQ(PendingList::rewrite(s, list), Result::Ok);
  // `rewrite` joins the pieces without adding line ends, so the cut header becomes one line again,
  // and the emptied entry takes its line end with it.
  EXPECT_EQ(readFile(path()), header + "\r\nB");
}

TEST_F(PendingFileTest, HeaderAloneAndManyEntries) {
  writeFile(path(), "##A.REQ\r\n");
  ASSERT_EQ(PendingList::load(s, list, noAction), Result::Ok);
  EXPECT_EQ(list.entryCount(), 0u);
  // After the header's line feed one more read is made, which finds nothing but still shows the
  // count.
  EXPECT_EQ(f.streams.out, "0");
  ASSERT_EQ(PendingList::rewrite(s, list), Result::Ok);
  EXPECT_EQ(readFile(path()), "##A.REQ\r\n");

  std::string text = "##A.REQ\n";
  for (int i = 0; i < 1500; ++i) text += "F" + std::to_string(i) + "\n";
  writeFile(path(), crlf(text));
  ASSERT_EQ(PendingList::load(s, list, noAction), Result::Ok);
  ASSERT_EQ(list.entryCount(), 1500u);
  EXPECT_EQ(list.entries[1499], "F1499\n");
  // Output of the first load is still in the stream, so just the tail is compared: 1499, 1500, and
  // 1500 again for the read that finds nothing.
  EXPECT_EQ(f.streams.out.substr(f.streams.out.size() - 12), "149915001500");
}

TEST_F(PendingFileTest, EmptyOrLineLessFileHasNothingToDo) {
  const std::string logPath = f.enableLog(LogLevel::All);
  // In the last content the Ctrl-Z stands before a complete list, and the text behind it is not
  // read.
  for (const std::string& bytes : {std::string(), std::string("\x1a"),
                                   std::string("\r\r\r"),
                                   std::string("\x1a##A.REQ\r\nX\r\n")}) {
    SCOPED_TRACE(bytes.size());
    writeFile(path(), bytes);
    f.streams.out.clear();
    bool called = false;
    // A lambda with captures does not convert to a function pointer, so the flag is reached
    // through a static pointer, set anew in each round.
    static bool* calledFlag;
    calledFlag = &called;
    EXPECT_EQ(PendingList::load(s, list,
                                [](Session&, const std::string&) {
                                  *calledFlag = true;
                                }),
              Result::NothingToDo);
    EXPECT_FALSE(called);
    EXPECT_EQ(f.streams.both, "");
    SessionLog::end(s);
  }
  // The pass was begun in the log every time.
  const std::string log = readFile(logPath);
  std::size_t headers = 0;
  // Stepping `at` past the start of a match keeps `find` from returning the same position forever.
  for (std::size_t at = 0; (at = log.find("OUT-Linking:", at)) !=
                           std::string::npos;
       ++at) {
    ++headers;
  }
  EXPECT_EQ(headers, 4u);
}

// The open failure returns before `beginPass`, so even at `LogLevel::All` the log has no pass
// heading.
TEST_F(PendingFileTest, MissingFileFailsWithBothMessages) {
  for (LogLevel level : {LogLevel::All, LogLevel::ErrorsOnly}) {
    SCOPED_TRACE(static_cast<int>(level));
    const std::string logPath = f.enableLog(level);
    // Removes the log of an earlier round, since the whole file is compared below.
    std::remove(logPath.c_str());
    f.streams.err.clear();
    EXPECT_EQ(PendingList::load(s, list, noAction), Result::Failed);
    EXPECT_EQ(f.streams.err, "\nUnable to open the temporary file\n");
    SessionLog::end(s);
    EXPECT_EQ(readFile(logPath),
              crlf("##ERROR: Unable to open temporary File\nEnd of session...\n"));
  }
}

// The pending file is readable here; the load fails because the log's directory does not exist,
// and it returns before any count is shown.
TEST_F(PendingFileTest, LogThatCannotBeBegunFailsTheLoad) {
  writeFile(path(), "##A.REQ\r\nX\r\n");
  s.settings.logEnabled = true;
  s.settings.logFile = f.prog + "missing/LOG.TXT";
  EXPECT_EQ(PendingList::load(s, list, noAction), Result::Failed);
  EXPECT_EQ(f.streams.err, "\nUnable to open/create the logfile\n");
  EXPECT_EQ(f.streams.out, "");
}

// `fs` is declared before `f`, which receives its address, so it is constructed first and
// destroyed last.
struct FaultyPendingFileTest : ::testing::Test {
  FaultyFileSystem fs;
  SessionFixture f{&fs};
  Session& s = f.session;
  PendingList list;
  std::string path() const { return f.prog + "QUILLMAR.TMP"; }
};

TEST_F(FaultyPendingFileTest, ReadErrorFailsWithLogLineFirst) {
  writeFile(path(), "##A.REQ\r\nX\r\n");
  const std::string logPath = f.enableLog(LogLevel::ErrorsOnly);
  fs.failing = {FaultyFileSystem::Op::Read};
  // Limits the fault to the pending file, so that the log can still be written.
  fs.failingPathPart = "QUILLMAR.TMP";
  EXPECT_EQ(PendingList::load(s, list, nullptr), Result::Failed);
  EXPECT_EQ(f.streams.err, "\nError while reading the temporaryfile\n");
  SessionLog::end(s);
  EXPECT_EQ(readFile(logPath),
            crlf("##ERROR!!: Error while reading the temporaryfile\n"
                 "End of session...\n"));
  EXPECT_TRUE(list.entries.empty());
}

// Whichever step of the replacement fails, the old content must remain. The list holds a different
// header from the file, so a partial replacement would be noticed.
TEST_F(FaultyPendingFileTest, FailedRewriteKeepsTheFileAndReports) {
  using Op = FaultyFileSystem::Op;
  list.firstLine = "##NEW.REQ\n";
  for (Op op : {Op::CreateUnique, Op::Write, Op::Sync, Op::Close,
                Op::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    writeFile(path(), "##OLD.REQ\r\n");
    const std::string logPath = f.enableLog(LogLevel::ErrorsOnly);
    std::remove(logPath.c_str());
    f.streams.err.clear();
    fs.failing = {op};
    fs.failingPathPart = "QUILLMAR.TMP";
    EXPECT_EQ(PendingList::rewrite(s, list), Result::Failed);
    // Ends the fault before the log is closed and the files are read back.
    fs.failing.clear();
    SessionLog::end(s);
    EXPECT_EQ(readFile(path()), "##OLD.REQ\r\n");
    EXPECT_EQ(f.streams.err, "\nUnable to open the temporary file\n");
    EXPECT_EQ(readFile(logPath),
              crlf("##ERROR: Unable to update temporary File\n"
                   "End of session...\n"));
    // An exact listing also shows that no temporary file is left behind.
    EXPECT_EQ(listDir(f.prog),
              (std::vector<std::string>{"LOG.TXT", "QUILLMAR.TMP"}));
  }
}

}  // namespace
}  // namespace quillmar
