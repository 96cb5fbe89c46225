#include "counters/counter_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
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
using Rows = std::vector<CounterEntry>;

void clearStreams(SessionFixture& f) {
  f.streams.out.clear();
  f.streams.err.clear();
  f.streams.both.clear();
}

TEST(ParseCounterText, ReadsWordsAsRows) {
  struct Case {
    const char* name;
    std::string text;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"white space only", " \n\t\n  ", {}},
      {"one row per line", "FILES.LST 3\nNODES.ZIP 1\n",
       {{"FILES.LST", 3}, {"NODES.ZIP", 1}}},
      {"last line without line end", "A 1\nB 2", {{"A", 1}, {"B", 2}}},
      {"two rows on one line", "A 1 B 2\n", {{"A", 1}, {"B", 2}}},
      {"name and count on separate lines", "A\n\n 7\n", {{"A", 7}}},
      {"tabs and blanks", "\tA \t 4\t\n", {{"A", 4}}},
      {"signs", "A -3 B +2 C 0", {{"A", -3}, {"B", 2}, {"C", 0}}},
      {"word in place of a count starts the next row", "MY FILE.ZIP 3\n",
       {{"MY", 0}, {"FILE.ZIP", 3}}},
      {"count stops at a non-digit", "A 12x 5", {{"A", 12}, {"x", 5}}},
      {"name without a count is dropped", "A 1\nB\n", {{"A", 1}}},
      {"trailing word after a word count is dropped", "A B", {{"A", 0}}},
      {"lone sign is not a count", "A - 5", {{"A", 0}, {"-", 5}}},
      {"count too large is held at the limit", "A 99999999999 B -99999999999",
       {{"A", 2147483647}, {"B", -2147483647 - 1}}},
      {"percent signs and long names kept whole",
       "%s%d 2 ABCDEFGHIJKLMNOPQRSTUVWXYZ.ZIP 9",
       {{"%s%d", 2}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.ZIP", 9}}},
      {"NUL and binary bytes are part of a word",
       std::string("A\0B 1 \xff\x80 2", 10),
       {{std::string("A\0B", 3), 1}, {"\xff\x80", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseCounterText(c.text), c.rows);
  }
}

TEST(FormatCounterText, WritesRowsAboveZeroInOrder) {
  EXPECT_EQ(formatCounterText({{"B.ZIP", 3}, {"GONE", 0}, {"NEG", -2},
                               {"a.lst", 1}, {"B.ZIP", 12}}),
            "B.ZIP 3\na.lst 1\nB.ZIP 12\n");
  EXPECT_EQ(formatCounterText({{"X", 0}}), "");
}

TEST(CounterTableOperations, CountDownResultsAndRowsAtEnd) {
  struct Case {
    std::int32_t before;
    std::int32_t after;
    CountDownResult result;
  };
  for (const Case& c : std::vector<Case>{{5, 4, CountDownResult::CountedDown},
                                         {2, 1, CountDownResult::CountedDown},
                                         {1, 0, CountDownResult::AtEnd},
                                         {0, 0, CountDownResult::AtEnd},
                                         {-4, 0, CountDownResult::AtEnd}}) {
    SCOPED_TRACE(c.before);
    CounterTable t{{{"FILES.LST", c.before}}};
    int atEnd = -1;
    EXPECT_EQ(t.countDown("files.lst", atEnd), c.result);
    EXPECT_EQ(t.rows[0].count, c.after);
    EXPECT_EQ(atEnd, c.result == CountDownResult::AtEnd ? 1 : 0);
    EXPECT_EQ(t.rows[0].name, "FILES.LST");
  }

  CounterTable t{{{"A", 3}, {"B", 1}, {"a", 1}, {"A", 0}}};
  int atEnd = -1;
  EXPECT_EQ(t.countDown("X", atEnd), CountDownResult::NotListed);
  EXPECT_EQ(atEnd, 0);
  EXPECT_EQ(t.countDown("A", atEnd), CountDownResult::AtEnd);
  EXPECT_EQ(atEnd, 2);
  EXPECT_EQ(t.rows, (Rows{{"A", 2}, {"B", 1}, {"a", 0}, {"A", 0}}));
  // Whole names only.
  EXPECT_EQ(t.countDown("A ", atEnd), CountDownResult::NotListed);
}

TEST(CounterTableOperations, ResetAddAndClean) {
  CounterTable t{{{"FILES.LST", 3}, {"B", 2}, {"files.lst", 1}}};
  t.reset("Files.Lst");
  EXPECT_EQ(t.rows, (Rows{{"FILES.LST", 0}, {"B", 2}, {"files.lst", 0}}));
  int atEnd = 0;
  EXPECT_EQ(t.countDown("FILES.LST", atEnd), CountDownResult::AtEnd);

  t.add("new.zip", 3);
  EXPECT_EQ(t.rows.back(), (CounterEntry{"new.zip", 3}));

  // Rows already at 0 count again; a name followed by more text does not
  // keep a row.
  CounterTable c{{{"FILES.LST", 3}, {"OLD", 0}, {"KEEP.ZIP", 2},
                  {"NODES", 5}}};
  EXPECT_EQ(c.clean({"##00010002.REQ", "files.lst", "keep.zip", "NODES X"}),
            2);
  EXPECT_EQ(c.rows, (Rows{{"FILES.LST", 3}, {"OLD", 0}, {"KEEP.ZIP", 2},
                          {"NODES", 0}}));
  EXPECT_EQ(c.clean({}), 4);
}

struct CounterFileTest : ::testing::Test {
  SessionFixture f;
  Session& s = f.session;
  std::string path() const { return f.prog + "QUILLMAR.CNT"; }
};

TEST_F(CounterFileTest, MissingFileLoadsEmptyAndSaveCreatesIt) {
  ASSERT_EQ(CounterTable::load(s), Result::Ok);
  EXPECT_TRUE(s.counters.rows.empty());
  EXPECT_NE(s.console.rowText(24).find("Reading counterfile..."),
            std::string::npos);
  EXPECT_EQ(f.streams.both, "");
  ASSERT_EQ(CounterTable::save(s), Result::Ok);
  EXPECT_TRUE(fileExists(path()));
  EXPECT_EQ(readFile(path()), "");
}

TEST_F(CounterFileTest, LoadsTextRulesAndSavesCrLfRowsAboveZero) {
  // Carriage returns dropped, Ctrl-Z ends the file.
  writeFile(path(), "FILES.LST 3\r\nDONE 0\r\nNEG -1\r\nlast.zip 2\x1aHIDDEN 9");
  ASSERT_EQ(CounterTable::load(s), Result::Ok);
  EXPECT_EQ(s.counters.rows, (Rows{{"FILES.LST", 3}, {"DONE", 0},
                                   {"NEG", -1}, {"last.zip", 2}}));
  EXPECT_NE(s.console.rowText(24).find("Reading counterfile..."),
            std::string::npos);
  s.counters.add("NEW", 4);
  ASSERT_EQ(CounterTable::save(s), Result::Ok);
  EXPECT_EQ(readFile(path()), "FILES.LST 3\r\nlast.zip 2\r\nNEW 4\r\n");
  EXPECT_NE(s.console.rowText(24).find("Writing new counterfile"),
            std::string::npos);
  EXPECT_EQ(listDir(f.prog), std::vector<std::string>{"QUILLMAR.CNT"});
}

TEST_F(CounterFileTest, ThousandRowsAndLongNamesSurviveASaveAndLoad) {
  std::string text;
  Rows rows;
  for (int i = 1; i <= 1000; ++i) {
    const std::string name = "FILE" + std::to_string(i) +
                             std::string(static_cast<std::size_t>(i % 40), 'X') +
                             ".ZIP";
    rows.push_back({name, i});
    text += name + " " + std::to_string(i) + "\n";
  }
  writeFile(path(), crlf(text));
  ASSERT_EQ(CounterTable::load(s), Result::Ok);
  EXPECT_EQ(s.counters.rows, rows);
  ASSERT_EQ(CounterTable::save(s), Result::Ok);
  EXPECT_EQ(readFile(path()), crlf(text));
}

TEST_F(CounterFileTest, FoundWithOtherLetterCase) {
  writeFile(f.prog + "quillmar.cnt", "A 2\r\n");
  ASSERT_EQ(CounterTable::load(s), Result::Ok);
  EXPECT_EQ(s.counters.rows, (Rows{{"A", 2}}));
  ASSERT_EQ(CounterTable::save(s), Result::Ok);
  EXPECT_EQ(listDir(f.prog), std::vector<std::string>{"quillmar.cnt"});
}

struct FaultyCounterFileTest : ::testing::Test {
  FaultyFileSystem fs;
  SessionFixture f{&fs};
  Session& s = f.session;
  std::string path() const { return f.prog + "QUILLMAR.CNT"; }
};

TEST_F(FaultyCounterFileTest, FailedSaveKeepsTheOldFileAndReports) {
  using Op = FaultyFileSystem::Op;
  for (Op op : {Op::CreateUnique, Op::Write, Op::Sync, Op::Close,
                Op::Rename}) {
    for (bool withLog : {false, true}) {
      SCOPED_TRACE(static_cast<int>(op) * 10 + withLog);
      writeFile(path(), "OLD 1\r\n");
      std::remove((f.prog + "LOG.TXT").c_str());
      s.log = {};
      s.settings.logEnabled = false;
      if (withLog) f.enableLog(LogLevel::ErrorsOnly);
      clearStreams(f);
      fs.failing = {op};
      fs.failingPathPart = "QUILLMAR.CNT";
      s.counters.rows = {{"NEW", 2}};
      EXPECT_EQ(CounterTable::save(s), Result::Failed);
      fs.failing.clear();
      EXPECT_EQ(readFile(path()), "OLD 1\r\n");
      EXPECT_EQ(f.streams.err, "\nUnable to write new counterfile\nquillmar: " +
                                   path() + ": Input/output error\n");
      EXPECT_EQ(f.streams.out, "");
      if (withLog) {
        SessionLog::end(s);
        EXPECT_EQ(readFile(f.prog + "LOG.TXT"),
                  crlf("##ERROR!!: Unable to write new counterfile :\n"
                       "End of session...\n"));
      } else {
        EXPECT_FALSE(fileExists(f.prog + "LOG.TXT"));
      }
      EXPECT_EQ(listDir(f.prog).back(), "QUILLMAR.CNT");
      EXPECT_EQ(listDir(f.prog).size(), withLog ? 2u : 1u);
    }
  }
}

TEST_F(FaultyCounterFileTest, UnopenableLogEndsSaveBeforeItsOwnMessage) {
  s.settings.logEnabled = true;
  s.settings.logLevel = LogLevel::ErrorsOnly;
  s.settings.logFile = f.prog + "no/such/dir/LOG.TXT";
  fs.failing = {FaultyFileSystem::Op::CreateUnique};
  EXPECT_EQ(CounterTable::save(s), Result::Failed);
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
    fs.failing = row.failing;
    fs.failingPathPart =
        row.failing.count(Op::ListDirectory) ? g.prog : row.stored;
    ASSERT_EQ(CounterTable::load(t), Result::Ok);
    fs.failing.clear();
    EXPECT_TRUE(t.counters.unreadable);
    EXPECT_TRUE(t.counters.rows.empty());
    EXPECT_EQ(g.streams.err, "");  // reported by the pass that needs it
    EXPECT_EQ(CounterTable::checkReadable(t), Result::Failed);
    EXPECT_EQ(g.streams.err, "\nError while reading the counterfile\nquillmar: " +
                                 file + ": " + row.reason + "\n");
    g.streams.err.clear();
    t.counters.rows = {{"NEW", 2}};
    EXPECT_EQ(CounterTable::save(t), Result::Failed);
    EXPECT_EQ(g.streams.err, "\nUnable to write new counterfile\nquillmar: " +
                                 file + ": " + row.reason + "\n");
    SessionLog::end(t);
    EXPECT_EQ(readFile(logPath),
              crlf("##ERROR!!: Error while reading the counterfile\n"
                   "##ERROR!!: Unable to write new counterfile :\n"
                   "End of session...\n"));
    if (!row.directory) {
      EXPECT_EQ(readFile(stored), "A 3\r\nB 2\r\n");
    }
  }

  // A missing file is no error at all.
  SessionFixture g(&fs);
  ASSERT_EQ(CounterTable::load(g.session), Result::Ok);
  EXPECT_FALSE(g.session.counters.unreadable);
  EXPECT_EQ(CounterTable::checkReadable(g.session), Result::Ok);
  EXPECT_EQ(g.streams.both, "");
}

}  // namespace
}  // namespace quillmar
