/*
 * Checks how request blocks are built and how the pending-request file is loaded and written back.
 * The block tests work on strings alone; the others write a real file under the fixture's
 * directory, run load or rewrite, and compare the list, the console streams, the log and the bytes
 * left on disk. The last two tests put a file system with injected errors under the session to
 * reach the failure paths. Log contents are compared after `SessionLog::end`, whose closing line
 * is part of the expected text.
 */
#include "session/pending_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/session.h"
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

// Starts from an empty string and carries no entries over, so the result is exactly one block.
std::string block(std::string_view name, std::string_view text) {
  std::string out;
  appendRequestBlock(out, name, text);
  return out;
}

TEST(AppendRequestBlock, RequestLinesAreCopiedWhole) {
  const std::string longName = "LONGFILENAME2024-WITH-A-VERY-LONG-NAME.ZIP";
  struct Case {
    const char* name;
    std::string text;
    std::string entries;
  };
  // Each case gives the request text and the lines expected under the header. The NUL case passes
  // the length 11 because a string built from the bare literal would stop before the NUL and never
  // test the bytes after it.
  const std::vector<Case> cases = {
      {"no text", "", ""},
      {"empty line", "\n", "\n"},
      {"long name", longName + "\n", longName + "\n"},
      {"password, update times, blanks",
       "NODELIST.ZIP !secret\nFILES.ZIP +1734000000\n  OLD.ZIP -1\n\tTAB.ZIP\n",
       "NODELIST.ZIP !secret\nFILES.ZIP +1734000000\n  OLD.ZIP -1\n\tTAB.ZIP\n"},
      {"last line without line end", "A.ZIP\nB.ZIP !pw", "A.ZIP\nB.ZIP !pw\n"},
      // Read back, it would send every later line to another request file.
      {"line that would read as a header", "A.ZIP\n##OTHER.REQ\nB.ZIP\n##",
       "A.ZIP\nB.ZIP\n"},
      {"a single # is an ordinary line", "#A.ZIP\n", "#A.ZIP\n"},
      {"percent signs, blanks and NUL copied unchanged",
       std::string("%s %d!\nA\0B\n", 11), std::string("%s %d!\nA\0B\n", 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(block("00010002.REQ", c.text), "##00010002.REQ\n" + c.entries);
  }
  // Text already in `out` must stay, since blocks are appended one after another; the blank and
  // the percent sign show that the name is not used as a format.
  std::string out = "before\n";
  appendRequestBlock(out, "x y%.req", "A\n");
  EXPECT_EQ(out, "before\n##x y%.req\nA\n");
}

struct PendingFileTest : ::testing::Test {
  SessionFixture f;
  Session& s = f.session;
  PendingList list;
  std::string path() const { return f.prog + "QUILLMAR.TMP"; }
  static void noAction(Session&, const std::string&) {}
};

// The first-line action is a plain function pointer and cannot capture, so what it sees is left in
// a global, which the test clears before loading.
std::string gFirstLineSeen;
void rememberFirstLine(Session&, const std::string& line) {
  gFirstLineSeen = line;
}

TEST_F(PendingFileTest, LoadsWholeLinesAndRewritesThem) {
  const std::string longName(60, 'N');
  // Six lines give one first line and five entries, the second header among them. The closing
  // blank line counts as an entry under that header; without it rewrite would drop the header and
  // the file would not come back unchanged.
  const std::string text =
      "##00010002.REQ\nFILES.ZIP\nNODELIST.ZIP !secret\n" +
      std::string(300, 'X') + ".ZIP\n##" + longName + ".REQ\n\n";
  writeFile(path(), crlf(text));
  gFirstLineSeen.clear();
  ASSERT_EQ(PendingList::load(s, list, rememberFirstLine), Result::Ok);
  EXPECT_EQ(gFirstLineSeen, "##00010002.REQ\n");
  EXPECT_EQ(list.firstLine, "##00010002.REQ\n");
  const std::vector<std::string> expected = {
      "FILES.ZIP\n", "NODELIST.ZIP !secret\n",
      std::string(300, 'X') + ".ZIP\n", "##" + longName + ".REQ\n", "\n"};
  EXPECT_EQ(list.entries, expected);
  // Without a screen the running count is not written at all.
  EXPECT_EQ(f.streams.both, "");
  EXPECT_NE(s.console.rowText(24).find("Reading temporaryfile..."),
            std::string::npos);

  // Rewritten unchanged.
  ASSERT_EQ(PendingList::rewrite(s, list), Result::Ok);
  EXPECT_EQ(readFile(path()), crlf(text));
}

// A file written by an earlier version holds long lines cut into pieces;
// it is read as it is, every piece a line of its own.
TEST_F(PendingFileTest, FileOfAnEarlierVersionIsReadAsItIs) {
  writeFile(path(), crlf("##00010002.REQ\nNODELIST.ZIP !\nsecret\n"
                         "LONGFILENAME20\n24.ZIP\n"));
  ASSERT_EQ(PendingList::load(s, list, noAction), Result::Ok);
  EXPECT_EQ(list.entries,
            (std::vector<std::string>{"NODELIST.ZIP !\n", "secret\n",
                                      "LONGFILENAME20\n", "24.ZIP\n"}));
}

// Emptying `A` leaves the header followed by `B`. The last line had no line end when read, and
// rewrite adds none.
TEST_F(PendingFileTest, MissingLineEndsAndEmptiedEntries) {
  const std::string header = "##" + std::string(60, 'R');
  writeFile(path(), header + "\r\nA\r\nB");
  ASSERT_EQ(PendingList::load(s, list, noAction), Result::Ok);
  EXPECT_EQ(list.firstLine, header + "\n");
  EXPECT_EQ(list.entries, (std::vector<std::string>{"A\n", "B"}));
  list.entries[0].clear();
  ASSERT_EQ(PendingList::rewrite(s, list), Result::Ok);
  EXPECT_EQ(readFile(path()), header + "\r\nB");
}

TEST_F(PendingFileTest, HeaderAloneAndManyEntries) {
  writeFile(path(), "##A.REQ\r\n");
  ASSERT_EQ(PendingList::load(s, list, noAction), Result::Ok);
  EXPECT_EQ(list.entryCount(), 0u);
  // A header that no entry follows goes.
  ASSERT_EQ(PendingList::rewrite(s, list), Result::Ok);
  EXPECT_EQ(readFile(path()), "");

  // The file has 1501 lines: the first becomes `firstLine`, so `F0` is entry 0 and `F1499` is
  // entry 1499.
  std::string text = "##A.REQ\n";
  for (int i = 0; i < 1500; ++i) text += "F" + std::to_string(i) + "\n";
  writeFile(path(), crlf(text));
  ASSERT_EQ(PendingList::load(s, list, noAction), Result::Ok);
  ASSERT_EQ(list.entryCount(), 1500u);
  EXPECT_EQ(list.entries[1499], "F1499\n");
}

// The zero-byte file returns before any parsing, while the other three hold bytes but yield no
// line: a Ctrl-Z ends the text, so even the header and name behind it in the last case are not
// read. The first-line action must not run for any of them.
TEST_F(PendingFileTest, EmptyOrLineLessFileHasNothingToDo) {
  const std::string logPath = f.enableLog(LogLevel::All);
  for (const std::string& bytes : {std::string(), std::string("\x1a"),
                                   std::string("\r\r\r"),
                                   std::string("\x1a##A.REQ\r\nX\r\n")}) {
    SCOPED_TRACE(bytes.size());
    writeFile(path(), bytes);
    f.streams.out.clear();
    bool called = false;
    // Static, because a lambda that captured `called` would not convert to the function pointer
    // that load takes.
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
  // Four files are loaded, and load begins the pass before it looks at the content, so four
  // headings are due. Stepping `at` by one after a match keeps the search from finding the same
  // one again.
  std::size_t headers = 0;
  for (std::size_t at = 0; (at = log.find("OUT-Linking:", at)) !=
                           std::string::npos;
       ++at) {
    ++headers;
  }
  EXPECT_EQ(headers, 4u);
}

// The open failure is reported before the pass is begun, so the log holds no pass heading and
// reads the same at both levels.
TEST_F(PendingFileTest, MissingFileFailsWithBothMessages) {
  for (LogLevel level : {LogLevel::All, LogLevel::ErrorsOnly}) {
    SCOPED_TRACE(static_cast<int>(level));
    const std::string logPath = f.enableLog(level);
    // Each round compares the whole log, so lines of the round before must not remain.
    std::remove(logPath.c_str());
    f.streams.err.clear();
    EXPECT_EQ(PendingList::load(s, list, noAction), Result::Failed);
    // The reason says what to do.
    EXPECT_EQ(f.streams.err, "\nUnable to open the temporary file\nquillmar: " +
                                 path() +
                                 ": missing - run \"quillmar IN\" before the "
                                 "session\n");
    SessionLog::end(s);
    EXPECT_EQ(readFile(logPath),
              crlf("##ERROR: Unable to open temporary File\nEnd of session...\n"));
  }
}

// The pending file itself is readable here; the log's directory does not exist, and that alone
// must fail the load.
TEST_F(PendingFileTest, LogThatCannotBeBegunFailsTheLoad) {
  writeFile(path(), "##A.REQ\r\nX\r\n");
  s.settings.logEnabled = true;
  s.settings.logFile = f.prog + "missing/LOG.TXT";
  EXPECT_EQ(PendingList::load(s, list, noAction), Result::Failed);
  EXPECT_EQ(f.streams.err, "\nUnable to open/create the logfile\nquillmar: " +
                               s.settings.logFile +
                               ": No such file or directory\n");
  EXPECT_EQ(f.streams.out, "");
}

// `fs` stands before `f` because members are constructed in order and destroyed in reverse: the
// fixture is handed its address and must not outlive it.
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
  fs.failingPathPart = "QUILLMAR.TMP";
  // A null action is allowed; load tests for it before calling.
  EXPECT_EQ(PendingList::load(s, list, nullptr), Result::Failed);
  EXPECT_EQ(f.streams.err, "\nError while reading the temporaryfile\nquillmar: " +
                               path() + ": Input/output error\n");
  SessionLog::end(s);
  EXPECT_EQ(readFile(logPath),
            crlf("##ERROR!!: Error while reading the temporaryfile\n"
                 "End of session...\n"));
  // Load clears the list at its start and leaves before parsing, so no partial list can be written
  // back.
  EXPECT_TRUE(list.entries.empty());
}

TEST_F(FaultyPendingFileTest, FailedRewriteKeepsTheFileAndReports) {
  using Op = FaultyFileSystem::Op;
  // With no entries under it this header is dropped, so a rewrite that went through would leave an
  // empty file. Finding `##OLD.REQ` afterwards therefore proves that the old file was kept.
  list.firstLine = "##NEW.REQ\n";
  // One round for each step of the replacement, from creating the temporary file to renaming it; a
  // failure at any of them must give the same messages.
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
    // The errors are switched off before the log is ended and the files are examined.
    fs.failing.clear();
    SessionLog::end(s);
    EXPECT_EQ(readFile(path()), "##OLD.REQ\r\n");
    EXPECT_EQ(f.streams.err, "\nUnable to open the temporary file\nquillmar: " +
                                 path() + ": Input/output error\n");
    EXPECT_EQ(readFile(logPath),
              crlf("##ERROR: Unable to update temporary File\n"
                   "End of session...\n"));
    // Only the log and the pending file may remain: a failed replacement must not leave its
    // temporary file behind.
    EXPECT_EQ(listDir(f.prog),
              (std::vector<std::string>{"LOG.TXT", "QUILLMAR.TMP"}));
  }
}

}  // namespace
}  // namespace quillmar
