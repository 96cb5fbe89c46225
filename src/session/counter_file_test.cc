/*
 * Runs the counter functions against files in a fixture's program directory and compares rows,
 * stored bytes, screen text and stream output exactly. The first fixture uses a working file
 * system for the format, naming and round-trip cases. The second puts a FaultyFileSystem under the
 * session, so that a chosen operation fails during a save or a load. Faults stay set until a test
 * clears them, so the order of setting, calling and clearing decides which call meets them.
 */
#include "session/counter_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "counters/counter_table.h"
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
using Rows = std::vector<CounterEntry>;

// Empties all three captures together, so that a loop round compares only the output of its own
// save.
void clearStreams(SessionFixture& f) {
  f.streams.out.clear();
  f.streams.err.clear();
  f.streams.both.clear();
}

struct CounterFileTest : ::testing::Test {
  SessionFixture f;
  // Bound to a part of `f`, so `f` has to be declared first: members are initialized in the order
  // of their declaration.
  Session& s = f.session;
  std::string path() const { return f.prog + "QUILLMAR.CNT"; }
};

TEST_F(CounterFileTest, MissingFileLoadsEmptyAndSaveCreatesIt) {
  ASSERT_EQ(loadCounters(s), Result::Ok);
  EXPECT_TRUE(s.counters.rows.empty());
  EXPECT_NE(s.console.rowText(24).find("Reading counterfile..."),
            std::string::npos);
  // The status text goes to the screen row checked above, not to the streams.
  EXPECT_EQ(f.streams.both, "");
  ASSERT_EQ(saveCounters(s), Result::Ok);
  EXPECT_TRUE(fileExists(path()));
  // An empty table is written as a file of no bytes rather than leaving the file absent.
  EXPECT_EQ(readFile(path()), "");
}

TEST_F(CounterFileTest, LoadsTextRulesAndSavesCrLfRowsAboveZero) {
  // Carriage returns dropped, Ctrl-Z ends the file.
  writeFile(path(), "FILES.LST 3\r\nDONE 0\r\nNEG -1\r\nlast.zip 2\x1aHIDDEN 9");
  ASSERT_EQ(loadCounters(s), Result::Ok);
  // The load keeps rows of 0 and below as they stand. HIDDEN 9 follows the Ctrl-Z and yields no
  // row.
  EXPECT_EQ(s.counters.rows, (Rows{{"FILES.LST", 3}, {"DONE", 0},
                                   {"NEG", -1}, {"last.zip", 2}}));
  EXPECT_NE(s.console.rowText(24).find("Reading counterfile..."),
            std::string::npos);
  s.counters.add("NEW", 4);
  ASSERT_EQ(saveCounters(s), Result::Ok);
  // DONE 0 and NEG -1 were in the table until now; the save is what drops them. NEW, added last,
  // comes last.
  EXPECT_EQ(readFile(path()), "FILES.LST 3\r\nlast.zip 2\r\nNEW 4\r\n");
  EXPECT_NE(s.console.rowText(24).find("Writing new counterfile"),
            std::string::npos);
  // The counter file is the sole entry, so the replacement left no temporary file behind.
  EXPECT_EQ(listDir(f.prog), std::vector<std::string>{"QUILLMAR.CNT"});
}

TEST_F(CounterFileTest, ThousandRowsAndLongNamesSurviveASaveAndLoad) {
  std::string text;
  Rows rows;
  for (int i = 1; i <= 1000; ++i) {
    // The run of X goes from 0 to 39 characters and starts over: FILE39 gets 39, FILE40 none. The
    // longest name is that of 999, with 4 + 3 + 39 + 4 = 50 characters.
    const std::string name = "FILE" + std::to_string(i) +
                             std::string(static_cast<std::size_t>(i % 40), 'X') +
                             ".ZIP";
    // Counters start at 1, so no row is dropped by the save and the file must come back byte for
    // byte.
    rows.push_back({name, i});
    text += name + " " + std::to_string(i) + "\n";
  }
  writeFile(path(), crlf(text));
  ASSERT_EQ(loadCounters(s), Result::Ok);
  EXPECT_EQ(s.counters.rows, rows);
  ASSERT_EQ(saveCounters(s), Result::Ok);
  EXPECT_EQ(readFile(path()), crlf(text));
}

TEST_F(CounterFileTest, FoundWithOtherLetterCase) {
  writeFile(f.prog + "quillmar.cnt", "A 2\r\n");
  ASSERT_EQ(loadCounters(s), Result::Ok);
  EXPECT_EQ(s.counters.rows, (Rows{{"A", 2}}));
  ASSERT_EQ(saveCounters(s), Result::Ok);
  // The save replaces the file under the name it was found by; a second file in capitals would
  // show up in this listing.
  EXPECT_EQ(listDir(f.prog), std::vector<std::string>{"quillmar.cnt"});
}

struct FaultyCounterFileTest : ::testing::Test {
  FaultyFileSystem fs;
  // Takes the address of `fs`, which is therefore declared before it and destroyed after it.
  SessionFixture f{&fs};
  Session& s = f.session;
  std::string path() const { return f.prog + "QUILLMAR.CNT"; }
};

TEST_F(FaultyCounterFileTest, FailedSaveKeepsTheOldFileAndReports) {
  using Op = FaultyFileSystem::Op;
  // The steps of an atomic replacement, failed one at a time. Whichever one fails, the old file
  // must stay whole.
  for (Op op : {Op::CreateUnique, Op::Write, Op::Sync, Op::Close,
                Op::Rename}) {
    for (bool withLog : {false, true}) {
      // The last digit tells whether the log was on: an operation of value 3 with the log gives
      // 31.
      SCOPED_TRACE(static_cast<int>(op) * 10 + withLog);
      // All ten rounds share one session and one directory, so the old file, the log and the
      // streams are put back before each save.
      writeFile(path(), "OLD 1\r\n");
      std::remove((f.prog + "LOG.TXT").c_str());
      s.log = {};
      s.settings.logEnabled = false;
      if (withLog) f.enableLog(LogLevel::ErrorsOnly);
      clearStreams(f);
      fs.failing = {op};
      // Confines the fault to the counter file, so the log can still receive its error line.
      fs.failingPathPart = "QUILLMAR.CNT";
      s.counters.rows = {{"NEW", 2}};
      EXPECT_EQ(saveCounters(s), Result::Failed);
      fs.failing.clear();
      EXPECT_EQ(readFile(path()), "OLD 1\r\n");
      EXPECT_EQ(f.streams.err, "\nUnable to write new counterfile\nquillmar: " +
                                   path() + ": Input/output error\n");
      EXPECT_EQ(f.streams.out, "");
      if (withLog) {
        // Ending the session adds the closing line that the expected log text contains, so it
        // comes before the read.
        SessionLog::end(s);
        EXPECT_EQ(readFile(f.prog + "LOG.TXT"),
                  crlf("##ERROR!!: Unable to write new counterfile :\n"
                       "End of session...\n"));
      } else {
        EXPECT_FALSE(fileExists(f.prog + "LOG.TXT"));
      }
      EXPECT_EQ(listDir(f.prog).back(), "QUILLMAR.CNT");
      // One file, or two with the log: a temporary file left by the failed step would raise the
      // count.
      EXPECT_EQ(listDir(f.prog).size(), withLog ? 2u : 1u);
    }
  }
}

TEST_F(FaultyCounterFileTest, UnopenableLogEndsSaveBeforeItsOwnMessage) {
  s.settings.logEnabled = true;
  s.settings.logLevel = LogLevel::ErrorsOnly;
  s.settings.logFile = f.prog + "no/such/dir/LOG.TXT";
  fs.failing = {FaultyFileSystem::Op::CreateUnique};
  // The replacement fails first, then the log cannot be opened in a directory that does not exist.
  // The save returns at that point, so the streams hold the log's message and nothing about the
  // counter file.
  EXPECT_EQ(saveCounters(s), Result::Failed);
  EXPECT_EQ(f.streams.err, "\nUnable to open/create the logfile\nquillmar: " +
                               s.settings.logFile +
                               ": No such file or directory\n");
}

// A counter file that is there but cannot be read is never taken for "no
// counters": the table is marked, every pass refuses to start, and the file
// is never replaced. Only a missing file means an empty table.
TEST_F(FaultyCounterFileTest, UnreadableFileIsNeverTakenForNoCounters) {
  using Op = FaultyFileSystem::Op;
  struct Row {
    const char* what;
    std::set<Op> failing;
    bool directory;
    const char* stored;  // the name on disk
    const char* reason;
  } rows[] = {
      {"open fails", {Op::OpenRead}, false, "QUILLMAR.CNT",
       "Input/output error"},
      {"read fails midway", {Op::Read}, false, "QUILLMAR.CNT",
       "Input/output error"},
      // Found only through a listing, in other letter case.
      {"program directory cannot be listed", {Op::ListDirectory}, false,
       "quillmar.cnt", "Input/output error"},
      {"a directory in its place", {}, true, "QUILLMAR.CNT", "Is a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new session for each row, so that no mark, row or log line carries over; the faulty file
    // system is shared.
    SessionFixture g(&fs);
    Session& t = g.session;
    const std::string file = g.prog + "QUILLMAR.CNT";
    const std::string stored = g.prog + row.stored;
    if (row.directory) {
      testing::makeDir(stored);
    } else {
      writeFile(stored, "A 3\r\nB 2\r\n");
    }
    const std::string logPath = g.enableLog(LogLevel::ErrorsOnly);
    // A listing is asked of the directory, whose path does not hold the file's name, so that fault
    // has to match the program directory instead.
    fs.failing = row.failing;
    fs.failingPathPart =
        row.failing.count(Op::ListDirectory) ? g.prog : row.stored;
    ASSERT_EQ(loadCounters(t), Result::Ok);
    // From here on the file system works again. The save below can fail only through the mark set
    // by the load.
    fs.failing.clear();
    EXPECT_TRUE(t.counters.unreadable);
    EXPECT_TRUE(t.counters.rows.empty());
    EXPECT_EQ(g.streams.err, "");  // reported by the pass that needs it
    EXPECT_EQ(checkCountersReadable(t), Result::Failed);
    EXPECT_EQ(g.streams.err, "\nError while reading the counterfile\nquillmar: " +
                                 file + ": " + row.reason + "\n");
    g.streams.err.clear();
    t.counters.rows = {{"NEW", 2}};
    EXPECT_EQ(saveCounters(t), Result::Failed);
    // The reason is the one stored at load, as no write was tried. The path is the configured one,
    // even where the stored name is in small letters.
    EXPECT_EQ(g.streams.err, "\nUnable to write new counterfile\nquillmar: " +
                                 file + ": " + row.reason + "\n");
    SessionLog::end(t);
    EXPECT_EQ(readFile(logPath),
              crlf("##ERROR!!: Error while reading the counterfile\n"
                   "##ERROR!!: Unable to write new counterfile :\n"
                   "End of session...\n"));
    // A directory has no text to compare; in the other rows the old counters must still be there,
    // not NEW 2.
    if (!row.directory) {
      EXPECT_EQ(readFile(stored), "A 3\r\nB 2\r\n");
    }
  }

  // A missing file is no error at all.
  SessionFixture g(&fs);
  ASSERT_EQ(loadCounters(g.session), Result::Ok);
  EXPECT_FALSE(g.session.counters.unreadable);
  EXPECT_EQ(checkCountersReadable(g.session), Result::Ok);
  EXPECT_EQ(g.streams.both, "");
}

}  // namespace
}  // namespace quillmar
