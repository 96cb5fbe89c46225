#include "inpass/in_pass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "driver/session.h"
#include "platform/console.h"
#include "test_support.h"

namespace quillmar {
namespace {

using testing::crlf;
using testing::FaultyFileSystem;
using testing::fileExists;
using testing::makeDir;
using testing::readFile;
using testing::SessionFixture;
using testing::writeFile;

std::string maskDate(std::string log) {
  const std::string marker = " started on ";
  for (std::size_t at = 0; (at = log.find(marker, at)) != std::string::npos;) {
    at += marker.size();
    log.replace(at, 24, "<date>");
  }
  return log;
}

const std::string kHeader =
    "\r\nQuillmar V1.15  started on <date> for \r\nIN-Linking:\r\n";

struct InPassTest : ::testing::Test {
  SessionFixture f;
  Session& s = f.session;
  std::string pending() const { return f.prog + "QUILLMAR.TMP"; }
  std::string counters() const { return f.prog + "QUILLMAR.CNT"; }
};

TEST_F(InPassTest, CollectsRequestFilesInNameOrder) {
  const std::string logPath = f.enableLog(LogLevel::All);
  writeFile(f.out + "00010002.REQ", "FILES.ZIP\r\nABCDEFGHIJ.ZIP\r\n");
  writeFile(f.out + "00010001.req", "NODES\r\nLAST");
  writeFile(f.out + "0001FFFF.Req", "");
  // Not request files: hidden, a directory, other extensions.
  writeFile(f.out + ".00010003.req", "HIDDEN\r\n");
  makeDir(f.out + "dir.req");
  writeFile(f.out + "00010002.CLO", "\r\n");
  writeFile(f.out + "00010002.req.bak", "X\r\n");

  ASSERT_EQ(runInPass(s), Result::Ok);
  EXPECT_EQ(readFile(pending()),
            crlf("##00010001.req\nNODES\nLAST\n"
                 "##00010002.REQ\nFILES.ZIP\nABCDEFGHIJ.ZIP\n\n"
                 "##0001FFFF.Req\n"));
  EXPECT_EQ(f.streams.both, "");
  EXPECT_EQ(s.currentRequestFile, f.out + "0001FFFF.Req");
  SessionLog::end(s);
  EXPECT_EQ(maskDate(readFile(logPath)),
            kHeader + crlf("Reading Requestfile :" + f.out + "00010001.req\n" +
                           "Reading Requestfile :" + f.out + "00010002.REQ\n" +
                           "Reading Requestfile :" + f.out + "0001FFFF.Req\n" +
                           "End of session...\n"));
  // Without AUTOREORG the counter file is left alone.
  EXPECT_FALSE(fileExists(counters()));
  EXPECT_NE(s.console.rowText(24).find("IN-Linking processing..."),
            std::string::npos);
}

TEST_F(InPassTest, ShowsTheRequestFileInRowsSixAndSeven) {
  // Fixture paths are long, so the path is always shown shortened.
  writeFile(f.out + "00010002.REQ", "A\r\n");
  s.console.moveTo(2, 7);
  s.console.print(std::string(39, '#'));
  ASSERT_EQ(runInPass(s), Result::Ok);
  const std::string path = f.out + "00010002.REQ";
  ASSERT_GT(path.size(), 35u);
  EXPECT_EQ(s.console.rowText(6).substr(0, 23), " Outbound Requestfile: ");
  EXPECT_EQ(s.console.rowText(7).substr(0, 40),
            " <" + path.substr(path.size() - 35) + " ##");
  const Cell& first = s.console.cell(2, 7);
  EXPECT_EQ(first.attribute, 0x1E);  // yellow on blue
  EXPECT_EQ(s.console.cell(38, 7).attribute & 0xF0, 0x10);  // blanked, blue
  EXPECT_EQ(s.console.cell(2, 6).attribute, 0x1F);  // white on blue
  EXPECT_EQ(s.console.attribute() & 0xF0, 0x00);    // black background after
}

TEST_F(InPassTest, PathOf35CharactersShownWholeAnd36Shortened) {
  // The fixture's own directory serves as the outbound directory here.
  const std::string dir = f.dir.path();
  if (dir.size() + 6 > 35) GTEST_SKIP() << "temporary directory too long";
  s.settings.outboundDir = dir;
  for (std::size_t length : {35u, 36u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - dir.size() - 4, 'n') + ".req";
    writeFile(dir + name, "A\r\n");
    ASSERT_EQ(runInPass(s), Result::Ok);
    std::remove((dir + name).c_str());
    const std::string shown = s.console.rowText(7).substr(1, 37);
    if (length == 35) {
      EXPECT_EQ(shown, dir + name + "  ");
    } else {
      EXPECT_EQ(shown, "<" + (dir + name).substr(1) + " ");
    }
  }
}

TEST_F(InPassTest, NoRequestFilesGiveAnEmptyFileAndLeaveTheScreen) {
  writeFile(pending(), "##OLD.REQ\r\nX\r\n");
  ASSERT_EQ(runInPass(s), Result::Ok);
  EXPECT_TRUE(fileExists(pending()));
  EXPECT_EQ(readFile(pending()), "");
  EXPECT_EQ(s.console.rowText(6), std::string(80, ' '));
  EXPECT_EQ(s.console.rowText(7), std::string(80, ' '));
}

TEST_F(InPassTest, AutoReorgCleansRowsThatAreNoLongerPending) {
  const std::string logPath = f.enableLog(LogLevel::All);
  s.settings.autoReorg = true;
  writeFile(f.out + "00010002.REQ",
            "files.lst\r\nNODES.ZIP !secret\r\nABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n");
  s.counters.rows = {{"FILES.LST", 3},      {"NODES.ZIP", 2},
                     {"GONE.ZIP", 0},        {"##00010002.REQ", 1},
                     {"ABCDEFGHIJKLMN", 2},  {"KEEP", 4}};
  ASSERT_EQ(runInPass(s), Result::Ok);
  EXPECT_EQ(readFile(counters()),
            crlf("FILES.LST 3\n##00010002.REQ 1\nABCDEFGHIJKLMN 2\n"));
  SessionLog::end(s);
  EXPECT_EQ(maskDate(readFile(logPath)),
            kHeader + crlf("Reading Requestfile :" + f.out + "00010002.REQ\n" +
                           "Counterfile cleaned...\n"
                           "Counterfile cleaned...\n"
                           "Counterfile cleaned...\n"
                           "End of session...\n"));
  EXPECT_EQ(f.streams.both, "");
}

TEST_F(InPassTest, AutoReorgWithNothingPending) {
  s.settings.autoReorg = true;
  const std::string logPath = f.enableLog(LogLevel::All);
  // No counter file yet: an empty one is created.
  ASSERT_EQ(runInPass(s), Result::Ok);
  EXPECT_TRUE(fileExists(counters()));
  EXPECT_EQ(readFile(counters()), "");
  SessionLog::end(s);
  EXPECT_EQ(maskDate(readFile(logPath)),
            kHeader + crlf("End of session...\n"));

  // Every row is cleaned and logged.
  s.counters.rows = {{"A", 1}, {"B", 2}};
  std::remove(logPath.c_str());
  ASSERT_EQ(runInPass(s), Result::Ok);
  EXPECT_EQ(readFile(counters()), "");
  SessionLog::end(s);
  EXPECT_EQ(maskDate(readFile(logPath)),
            kHeader + crlf("Counterfile cleaned...\nCounterfile cleaned...\n"
                           "End of session...\n"));
}

TEST_F(InPassTest, BadBytesInRequestFilesAreCopiedInPieces) {
  s.settings.autoReorg = true;
  std::string junk = "A\rB\r\n";                        // CR-only inside
  junk += std::string("N\0L\n", 4);                     // NUL byte
  junk += std::string(40, 'L') + "\n";                  // long line
  junk += "\xff\xfe%s%n\n";                             // binary, percent
  junk += "END\x1a" "AFTER\r\n";                           // Ctrl-Z ends it
  writeFile(f.out + "x y%s.req", junk);
  s.counters.rows = {{std::string("N\0L", 3), 2}, {"AB", 1}};
  ASSERT_EQ(runInPass(s), Result::Ok);
  EXPECT_EQ(readFile(pending()),
            crlf("##x y%s.req\nAB\n" + std::string("N\0L\n", 4) +
                 std::string(14, 'L') + "\n" + std::string(14, 'L') + "\n" +
                 std::string(12, 'L') + "\n\xff\xfe%s%n\nEND\n"));
  EXPECT_EQ(readFile(counters()), crlf(std::string("N\0L 2\nAB 1\n", 11)));
}

TEST_F(InPassTest, NameThatWouldBreakThePendingFileIsRefused) {
  for (const std::string bad : {"a\nb.req", "a\rb.req", "a\x1a" "b.req"}) {
    SCOPED_TRACE(static_cast<int>(bad[1]));
    f.streams.err.clear();
    writeFile(f.out + "0.req", "A.ZIP\r\n");
    writeFile(f.out + bad, "B.ZIP\r\n");
    EXPECT_EQ(runInPass(s), Result::Failed);
    EXPECT_EQ(f.streams.err,
              "\nUnable to open the requestfile (" + f.out + bad + ")\n");
    EXPECT_EQ(readFile(pending()), crlf("##0.req\nA.ZIP\n"));
    std::remove((f.out + bad).c_str());
  }
}

struct FailureCase {
  const char* name;
  std::set<FaultyFileSystem::Op> ops;
  std::string pathPart;  // fixture-relative part of the failing path
  LogLevel level;
  std::string err;      // "%o" stands for the outbound directory
  std::string log;      // without the header and "End of session..."
  std::string pending;  // content left, "-" when it must not exist
};

std::string fill(std::string text, const std::string& out) {
  for (std::size_t at = 0; (at = text.find("%o", at)) != std::string::npos;) {
    text.replace(at, 2, out);
    at += out.size();
  }
  return text;
}

TEST(InPassFailures, EachFailureReportsAndStops) {
  using Op = FaultyFileSystem::Op;
  const std::string firstBlock = crlf("##00010001.REQ\nA.ZIP\n");
  const std::vector<FailureCase> cases = {
      {"pending file cannot be created", {Op::OpenWrite}, "QUILLMAR.TMP",
       LogLevel::All, "\nUnable to open the temporary file\n", "", "-"},
      {"pending file cannot be written", {Op::Write}, "QUILLMAR.TMP",
       LogLevel::ErrorsOnly, "\nUnable to open the temporary file\n", "", ""},
      {"pending file cannot be flushed", {Op::Sync}, "QUILLMAR.TMP",
       LogLevel::ErrorsOnly, "\nUnable to open the temporary file\n", "",
       firstBlock + crlf("##00010002.REQ\nB.ZIP\n")},
      {"pending file cannot be closed", {Op::Close}, "QUILLMAR.TMP",
       LogLevel::ErrorsOnly, "\nUnable to open the temporary file\n", "",
       firstBlock + crlf("##00010002.REQ\nB.ZIP\n")},
      {"request file cannot be opened", {Op::OpenRead}, "00010002.REQ",
       LogLevel::ErrorsOnly,
       "\nUnable to open the requestfile (%o00010002.REQ)\n",
       "##ERROR!!: Unable to open requestfile :%o00010002.REQ\n", firstBlock},
      {"request file read fails midway", {Op::Read}, "00010002.REQ",
       LogLevel::All, "\nUnable to open the requestfile (%o00010002.REQ)\n",
       "Reading Requestfile :%o00010001.REQ\n"
       "Reading Requestfile :%o00010002.REQ\n"
       "##ERROR!!: Unable to open requestfile :%o00010002.REQ\n",
       firstBlock},
      {"outbound directory cannot be searched", {Op::ListDirectory}, "out",
       LogLevel::ErrorsOnly, "\nUnable to open the requestfile (%o*.req)\n",
       "##ERROR!!: Unable to open requestfile :%o*.req\n", ""},
      {"pending file cannot be read back", {Op::OpenRead}, "QUILLMAR.TMP",
       LogLevel::ErrorsOnly, "\nUnable to open the temporary file\n", "",
       firstBlock + crlf("##00010002.REQ\nB.ZIP\n")},
      {"read error in the pending file", {Op::Read}, "QUILLMAR.TMP",
       LogLevel::ErrorsOnly, "\nError while reading the temporaryfile\n",
       "##ERROR!!: Error while reading the temporaryfile\n",
       firstBlock + crlf("##00010002.REQ\nB.ZIP\n")},
      {"counter file cannot be written", {Op::Rename}, "QUILLMAR.CNT",
       LogLevel::ErrorsOnly,
       "\nUnable to write new counterfile\nUnable to create new counterfile",
       "##ERROR!!: Unable to write new counterfile :\n"
       "##ERROR!!: Unable to create new counterfile :\n",
       firstBlock + crlf("##00010002.REQ\nB.ZIP\n")},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem fs;
    SessionFixture f(&fs);
    Session& s = f.session;
    const std::string logPath = f.enableLog(c.level);
    s.settings.autoReorg = true;
    writeFile(f.out + "00010001.REQ", "A.ZIP\r\n");
    writeFile(f.out + "00010002.REQ", "B.ZIP\r\n");
    writeFile(f.prog + "QUILLMAR.CNT", "A.ZIP 3\r\nOLD 2\r\n");
    s.counters.rows = {{"A.ZIP", 3}, {"OLD", 2}};
    fs.failing = c.ops;
    fs.failingPathPart = c.pathPart == "out" ? f.out : c.pathPart;
    EXPECT_EQ(runInPass(s), Result::Failed);
    fs.failing.clear();
    SessionLog::end(s);
    EXPECT_EQ(f.streams.err, fill(c.err, f.out));
    EXPECT_EQ(f.streams.out, "");
    // The log is begun only once the pending-request file is open.
    const std::string header =
        c.level == LogLevel::All && c.pending != "-" ? kHeader : "";
    const std::string log = fill(c.log, f.out);
    if (header.empty() && log.empty()) {
      EXPECT_FALSE(fileExists(logPath));
    } else {
      EXPECT_EQ(maskDate(readFile(logPath)),
                header + crlf(log + "End of session...\n"));
    }
    if (c.pending == "-") {
      EXPECT_FALSE(fileExists(f.prog + "QUILLMAR.TMP"));
    } else {
      EXPECT_EQ(readFile(f.prog + "QUILLMAR.TMP"), c.pending);
    }
    EXPECT_EQ(readFile(f.prog + "QUILLMAR.CNT"), "A.ZIP 3\r\nOLD 2\r\n");
  }
}

TEST(InPassFailures, LogThatCannotBeBegunLeavesThePendingFileEmpty) {
  SessionFixture f;
  Session& s = f.session;
  s.settings.logEnabled = true;
  s.settings.logFile = f.prog + "missing/LOG.TXT";
  writeFile(f.out + "00010001.REQ", "A.ZIP\r\n");
  EXPECT_EQ(runInPass(s), Result::Failed);
  EXPECT_EQ(f.streams.err, "\nUnable to open/create the logfile\n");
  EXPECT_EQ(readFile(f.prog + "QUILLMAR.TMP"), "");
  EXPECT_EQ(s.console.rowText(7), std::string(80, ' '));
}

}  // namespace
}  // namespace quillmar
