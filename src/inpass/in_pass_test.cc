/*
 * Runs the IN pass on real files in a temporary directory tree and compares what it leaves behind,
 * byte for byte. A test prepares request files, an earlier pending-request file, sent records or
 * counter rows, calls runInPass, then checks the files, the console rows, the error stream and the
 * session log. The session carries settings, counters and console from one call to the next, so a
 * test that runs the pass twice sees the effects of the first run. The log is read only after
 * SessionLog::end, which adds its closing line. Failures are produced by a file system that fails
 * chosen operations on chosen paths.
 */
#include "inpass/in_pass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "session/counter_file.h"
#include "session/session.h"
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

// Replaces the 24 characters after each " started on " with a fixed word, so that logs written at
// different times compare equal. The search goes on from the inserted word, which does not hold
// the marker, so the loop ends.
std::string maskDate(std::string log) {
  const std::string marker = " started on ";
  for (std::size_t at = 0; (at = log.find(marker, at)) != std::string::npos;) {
    at += marker.size();
    log.replace(at, 24, "<date>");
  }
  return log;
}

// The log's opening as it reads after maskDate. It already has CR LF line ends, so it must not go
// through crlf again.
const std::string kHeader =
    "\r\nQuillmar V1.15  started on <date> for \r\nIN-Linking:\r\n";

// GoogleTest builds a new fixture for each test, so no files, counters or log carry over between
// tests. The fixture member must stay declared before the session reference, which is bound to a
// part of it.
struct InPassTest : ::testing::Test {
  SessionFixture f;
  Session& s = f.session;
  std::string pending() const { return f.prog + "QUILLMAR.TMP"; }
  std::string counters() const { return f.prog + "QUILLMAR.CNT"; }
};

// Covers the plain case: which files count as request files, the order of their blocks, and how
// line ends are evened out. The extension matches in any letter case, while the header keeps the
// name as it is on disk.
TEST_F(InPassTest, CollectsRequestFilesInNameOrder) {
  const std::string logPath = f.enableLog(LogLevel::All);
  // Written before 00010001.req on purpose: the expected order must come from the names, not from
  // the order of creation.
  writeFile(f.out + "00010002.REQ",
            "FILES.ZIP\r\nLONGFILENAME2024.ZIP\r\nNODELIST.ZIP !secret\r\n");
  // The last line has no line end here; the pending-request file must give it one, or the next
  // header would run into it.
  writeFile(f.out + "00010001.req", "NODES\r\nLAST");
  // An empty request file still gets its header, with no lines below it.
  writeFile(f.out + "0001FFFF.Req", "");
  // Not request files: hidden, a directory, other extensions.
  writeFile(f.out + ".00010003.req", "HIDDEN\r\n");
  makeDir(f.out + "dir.req");
  writeFile(f.out + "00010002.CLO", "\r\n");
  writeFile(f.out + "00010002.req.bak", "X\r\n");

  ASSERT_EQ(runInPass(s), Result::Ok);
  EXPECT_EQ(readFile(pending()),
            crlf("##00010001.req\nNODES\nLAST\n"
                 "##00010002.REQ\nFILES.ZIP\nLONGFILENAME2024.ZIP\n"
                 "NODELIST.ZIP !secret\n"
                 "##0001FFFF.Req\n"));
  EXPECT_EQ(f.streams.both, "");
  // The session keeps the last request file of the pass as the current one, here the name that
  // sorts last because "F" follows "0".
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

// Checks the exact columns that the path display overwrites, as well as its colours.
TEST_F(InPassTest, ShowsTheRequestFileInRowsSixAndSeven) {
  // Fixture paths are long, so the path is always shown shortened.
  writeFile(f.out + "00010002.REQ", "A\r\n");
  // Fills columns 2 to 40 of row 7 with "#", so that the check below can tell blanked columns from
  // untouched ones.
  s.console.moveTo(2, 7);
  s.console.print(std::string(39, '#'));
  ASSERT_EQ(runInPass(s), Result::Ok);
  const std::string path = f.out + "00010002.REQ";
  ASSERT_GT(path.size(), 35u);
  // The row shows 1 blank, "<", the last 35 characters of the path and 1 blank, which is 38
  // columns; the "#" in columns 39 and 40 must survive, giving the 40 compared.
  EXPECT_EQ(s.console.rowText(6).substr(0, 23), " Outbound Requestfile: ");
  EXPECT_EQ(s.console.rowText(7).substr(0, 40),
            " <" + path.substr(path.size() - 35) + " ##");
  const Cell& first = s.console.cell(2, 7);
  EXPECT_EQ(first.attribute, 0x1E);  // yellow on blue
  // Only the background half of the attribute is compared, since a blank cell shows no foreground.
  EXPECT_EQ(s.console.cell(38, 7).attribute & 0xF0, 0x10);  // blanked, blue
  EXPECT_EQ(s.console.cell(2, 6).attribute, 0x1F);  // white on blue
  EXPECT_EQ(s.console.attribute() & 0xF0, 0x00);    // black background after
}

// Tests both sides of the length limit. The field is 37 columns wide from column 2: a path of 35
// is followed by two blanks, while one of 36 becomes "<" plus its last 35 characters and one
// blank.
TEST_F(InPassTest, PathOf35CharactersShownWholeAnd36Shortened) {
  // The fixture's own directory serves as the outbound directory here.
  const std::string dir = f.dir.path();
  // Leaves room for at least two letters and ".req". Without this check the unsigned subtraction
  // below could wrap around and ask for a huge name.
  if (dir.size() + 6 > 35) GTEST_SKIP() << "temporary directory too long";
  s.settings.outboundDir = dir;
  for (std::size_t length : {35u, 36u}) {
    SCOPED_TRACE(length);
    // Pads the name so that the whole path has the wanted length: with a directory of 29
    // characters, 35 - 29 - 4 gives "nn.req" and 36 gives "nnn.req".
    const std::string name = std::string(length - dir.size() - 4, 'n') + ".req";
    writeFile(dir + name, "A\r\n");
    ASSERT_EQ(runInPass(s), Result::Ok);
    // Removed so that the next round lists only its own file, and row 7 shows that one.
    std::remove((dir + name).c_str());
    const std::string shown = s.console.rowText(7).substr(1, 37);
    if (length == 35) {
      EXPECT_EQ(shown, dir + name + "  ");
    } else {
      EXPECT_EQ(shown, "<" + (dir + name).substr(1) + " ");
    }
  }
}

// The pending-request file is created even with nothing to put in it, and the two request-file
// rows stay blank because no file was read.
TEST_F(InPassTest, NoRequestFilesAndNothingOwedGiveAnEmptyFile) {
  ASSERT_EQ(runInPass(s), Result::Ok);
  EXPECT_TRUE(fileExists(pending()));
  EXPECT_EQ(readFile(pending()), "");
  EXPECT_EQ(s.console.rowText(6), std::string(80, ' '));
  EXPECT_EQ(s.console.rowText(7), std::string(80, ' '));
}

// The pending-request file keeps every request still owed a judgement:
// each request file's lines come first, then what the file before held
// under it and the block does not hold yet (the very line: letter case
// counts), and a request file that is gone keeps its block in the place
// its name takes. IN run again gives the same file.
TEST_F(InPassTest, MergesRequestFilesWithEverythingStillOwed) {
  // One merge: the request files on disk, the pending-request file before the pass, and the one
  // expected after it. The last two are written with "\n" and converted by crlf, while the request
  // files are written as given.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> requestFiles;
    std::string old;
    std::string merged;
  };
  // In the second case the block is found although ".req" and ".REQ" differ, and the header takes
  // the spelling on disk. NEW.ZIP and FOO.ZIP !pw come from the request file, then BAR.ZIP is
  // added from the old block; FOO.ZIP !pw is not repeated. In the last case the request line "##X"
  // is dropped, since in the pending-request file it would read as a header.
  const std::vector<Case> cases = {
      {"sent request file: its block stays",
       {},
       "##00010002.REQ\nFOO.ZIP !pw\nNODES\n",
       "##00010002.REQ\nFOO.ZIP !pw\nNODES\n"},
      {"recreated with other lines: new lines first, old ones kept",
       {{"00010002.req", "NEW.ZIP\r\nFOO.ZIP !pw\r\n"}},
       "##00010002.REQ\nFOO.ZIP !pw\nBAR.ZIP\n",
       "##00010002.req\nNEW.ZIP\nFOO.ZIP !pw\nBAR.ZIP\n"},
      {"two names that differ in letter case are two entries",
       {{"00010002.REQ", "A.ZIP\r\n"}},
       "##00010002.REQ\na.zip\nA.ZIP\nA.ZIP !pw\n",
       "##00010002.REQ\nA.ZIP\na.zip\nA.ZIP !pw\n"},
      {"a gone request file takes its place by name",
       {{"00010001.REQ", "A\r\n"}, {"00010003.REQ", "C\r\n"}},
       "##00010003.REQ\nC\n##00010002.REQ\nB\n##OTHER/PATH.REQ\nX\n",
       "##00010001.REQ\nA\n##00010002.REQ\nB\n##00010003.REQ\nC\n"
       "##OTHER/PATH.REQ\nX\n"},
      {"nothing owed: the request files alone",
       {{"00010001.REQ", "A\r\n##X\r\n"}},
       "",
       "##00010001.REQ\nA\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so that blocks of an earlier case are not merged into this one.
    SessionFixture g;
    for (const auto& [name, text] : c.requestFiles) writeFile(g.out + name, text);
    writeFile(g.prog + "QUILLMAR.TMP", crlf(c.old));
    // The second run takes the first run's output as its old file. Any line added twice or block
    // moved would show up here.
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      ASSERT_EQ(runInPass(g.session), Result::Ok);
      EXPECT_EQ(readFile(g.prog + "QUILLMAR.TMP"), crlf(c.merged));
    }
    EXPECT_EQ(g.streams.both, "");
  }
}

// A request file that the mailer sends and deletes between the listing
// and its read was sent, not lost: no failure, its old entries stay.
TEST(InPassMerge, RequestFileGoneBeforeItsReadKeepsItsEntries) {
  FaultyFileSystem fs;
  SessionFixture f(&fs);
  writeFile(f.out + "00010001.REQ", "A.ZIP\r\n");
  writeFile(f.out + "00010002.REQ", "B.ZIP\r\n");
  writeFile(f.prog + "QUILLMAR.TMP", crlf("##00010002.REQ\nOLD.ZIP\n"));
  fs.failing = {FaultyFileSystem::Op::OpenRead};
  fs.failingPathPart = "00010002.REQ";
  // The error code decides the outcome: ENOENT means that the file is gone and the pass goes on,
  // whereas an input/output error on the same open fails the pass, as the failure table below
  // shows.
  fs.injectedError = ENOENT;
  ASSERT_EQ(runInPass(f.session), Result::Ok);
  EXPECT_EQ(readFile(f.prog + "QUILLMAR.TMP"),
            crlf("##00010001.REQ\nA.ZIP\n##00010002.REQ\nOLD.ZIP\n"));
  EXPECT_EQ(f.streams.err, "");
}

// What binkd's hook recorded as sent joins the block of its request file
// and the record goes; a record that names no request file of the
// outbound stays, with a warning.
TEST(InPassMerge, SentRecordsJoinTheirBlocksAndGo) {
  // A sent record holds the path of a request file on its first line and the request lines sent
  // from it below.
  SessionFixture f;
  const std::string sent = f.prog + "sent/";
  makeDir(sent);
  f.session.settings.sentDir = sent;
  writeFile(f.out + "00010001.REQ", "A.ZIP\r\n");
  writeFile(f.prog + "QUILLMAR.TMP", crlf("##00010002.REQ\nOLD.ZIP\n"));
  // A.ZIP is already in the block from the request file, so only B.ZIP !pw is added.
  writeFile(sent + "1.1.1.sent", f.out + "00010001.REQ\nA.ZIP\nB.ZIP !pw\n");
  // This record has CR LF ends, no end on its last line and a lower-case extension, and its
  // request file is no longer on disk. It still joins the old block, which keeps its ".REQ"
  // spelling, and adds only C.ZIP.
  writeFile(sent + "1.1.2.sent", f.out + "00010002.req\r\nOLD.ZIP\r\nC.ZIP");
  writeFile(sent + "1.1.3.sent", "/elsewhere/00010009.REQ\nD.ZIP\n");
  // A name with a leading dot is passed over without a warning: HALF.ZIP must not appear in the
  // pending-request file, and the record must still be there afterwards.
  writeFile(sent + ".1.1.4.sent", f.out + "00010004.REQ\nHALF.ZIP\n");
  ASSERT_EQ(runInPass(f.session), Result::Ok);
  EXPECT_EQ(readFile(f.prog + "QUILLMAR.TMP"),
            crlf("##00010001.REQ\nA.ZIP\nB.ZIP !pw\n"
                 "##00010002.REQ\nOLD.ZIP\nC.ZIP\n"));
  EXPECT_EQ(testing::listDir(sent),
            (std::vector<std::string>{".1.1.4.sent", "1.1.3.sent"}));
  EXPECT_EQ(f.streams.err,
            "quillmar: warning: " + sent +
                "1.1.3.sent: /elsewhere/00010009.REQ is no request file of the "
                "outbound; the record is left as it is\n");
}

// A row stays while its name is the file name of a pending request line:
// the first word, whatever follows it.
TEST_F(InPassTest, AutoReorgCleansRowsThatAreNoLongerPending) {
  const std::string logPath = f.enableLog(LogLevel::All);
  s.settings.autoReorg = true;
  writeFile(f.out + "00010002.REQ",
            "files.lst\r\nNODES.ZIP !secret\r\n  OLD.ZIP\t+1734000000\r\n"
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ.ZIP\r\n");
  // The counts play no part: KEEP goes despite its 4. The row named like the block's header stays,
  // while GONE.ZIP, the 14-letter piece, !secret and KEEP go, hence four "cleaned" lines in the
  // log.
  s.counters.rows = {{"FILES.LST", 3},
                     {"NODES.ZIP", 2},
                     {"GONE.ZIP", 0},
                     {"##00010002.REQ", 1},
                     {"old.zip", 1},
                     {"ABCDEFGHIJKLMN", 2},  // a piece of an earlier version
                     {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.ZIP", 2},
                     {"!secret", 1},
                     {"KEEP", 4}};
  ASSERT_EQ(runInPass(s), Result::Ok);
  EXPECT_EQ(readFile(counters()),
            crlf("FILES.LST 3\nNODES.ZIP 2\n##00010002.REQ 1\nold.zip 1\n"
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ.ZIP 2\n"));
  SessionLog::end(s);
  EXPECT_EQ(maskDate(readFile(logPath)),
            kHeader + crlf("Reading Requestfile :" + f.out + "00010002.REQ\n" +
                           "Counterfile cleaned...\n"
                           "Counterfile cleaned...\n"
                           "Counterfile cleaned...\n"
                           "Counterfile cleaned...\n"
                           "End of session...\n"));
  EXPECT_EQ(f.streams.both, "");
}

// With an empty pending-request file no row has a reason to stay, and the counter file is written
// even when there are no rows.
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
  // The first session's log is deleted so that the comparison below sees the second session alone.
  std::remove(logPath.c_str());
  ASSERT_EQ(runInPass(s), Result::Ok);
  EXPECT_EQ(readFile(counters()), "");
  SessionLog::end(s);
  EXPECT_EQ(maskDate(readFile(logPath)),
            kHeader + crlf("Counterfile cleaned...\nCounterfile cleaned...\n"
                           "End of session...\n"));
}

// Odd bytes must neither cut a line short nor be read as a format, and the counter names must be
// compared with the text as it stands after line ends and Ctrl-Z are dealt with.
TEST_F(InPassTest, BadBytesInRequestFilesAreCopiedWhole) {
  s.settings.autoReorg = true;
  std::string junk = "A\rB\r\n";                        // CR-only inside
  // The length is given because a plain literal would end at the NUL byte.
  junk += std::string("N\0L\n", 4);                     // NUL byte
  junk += std::string(40, 'L') + "\n";                  // long line
  junk += "\xff\xfe%s%n\n";                             // binary, percent
  // The literal is split because a hex escape takes in every hex digit after it, and the "A" and
  // "F" of AFTER would count as such. Only END is expected in the result.
  junk += "END\x1a" "AFTER\r\n";                           // Ctrl-Z ends it
  writeFile(f.out + "x y%s.req", junk);
  // The row AB matches only because the carriage return inside "A\rB" is dropped; the other row
  // matches only if names are compared past the NUL.
  s.counters.rows = {{std::string("N\0L", 3), 2}, {"AB", 1}};
  ASSERT_EQ(runInPass(s), Result::Ok);
  EXPECT_EQ(readFile(pending()),
            crlf("##x y%s.req\nAB\n" + std::string("N\0L\n", 4) +
                 std::string(40, 'L') + "\n\xff\xfe%s%n\nEND\n"));
  EXPECT_EQ(readFile(counters()), crlf(std::string("N\0L 2\nAB 1\n", 11)));
}

// The file name becomes a header line, so a line end or Ctrl-Z in it would split the header or end
// the file early. Such a name fails the whole pass.
TEST_F(InPassTest, NameThatWouldBreakThePendingFileIsRefused) {
  for (const std::string bad : {"a\nb.req", "a\rb.req", "a\x1a" "b.req"}) {
    // Traces the control character as a number (10, 13 or 26), since it cannot be printed.
    SCOPED_TRACE(static_cast<int>(bad[1]));
    f.streams.err.clear();
    writeFile(pending(), "##OLD.REQ\r\n");
    // This good request file sorts before the bad name; its A.ZIP must not reach the
    // pending-request file either.
    writeFile(f.out + "0.req", "A.ZIP\r\n");
    writeFile(f.out + bad, "B.ZIP\r\n");
    EXPECT_EQ(runInPass(s), Result::Failed);
    // Each message stays one line: the control character is shown as "?".
    const std::string shown = "a?b.req";
    EXPECT_EQ(f.streams.err,
              "\nUnable to open the requestfile (" + f.out + shown + ")\n" +
                  "quillmar: " + f.out + shown +
                  ": a line end or Ctrl-Z in the name\n");
    // No block is kept of a pass that failed.
    EXPECT_EQ(readFile(pending()), "##OLD.REQ\r\n");
    // Removed so that the next round meets only its own bad name.
    std::remove((f.out + bad).c_str());
  }
}

// One injected fault and everything it should leave behind. The paths are placeholders because
// each case runs in directories of its own, known only then.
struct FailureCase {
  const char* name;
  std::set<FaultyFileSystem::Op> ops;
  std::string pathPart;  // "out" or "prog" for those directories
  bool atLoad;           // the fault hits the counter file's load
  // At ErrorsOnly the log holds neither the header nor the progress lines, so those cases expect
  // just the error line.
  LogLevel level;
  std::string err;  // "%o" stands for the outbound directory, "%p" for the
                    // program directory
  std::string log;  // without "End of session..."; "%h" is the header
  // True only for the failure to write the counter file, because the pending-request file has been
  // replaced by then.
  bool pendingWritten;  // else the old pending-request file stays
};

// Replaces each occurrence of `key`, going on behind the inserted value so that a value containing
// the key is not expanded again. The key must not be empty, as an empty one is found at every
// position.
std::string fill(std::string text, const std::string& key,
                 const std::string& value) {
  for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos;) {
    text.replace(at, key.size(), value);
    at += value.size();
  }
  return text;
}

// Every failure of the pass: its messages, the reason line after the
// failure message, an error line in the log at either level, and nothing
// half-written.
TEST(InPassFailures, EachFailureReportsWithItsReasonAndStops) {
  using Op = FaultyFileSystem::Op;
  const std::string eio = ": Input/output error\n";
  // Shared by the cases in which the pending-request file cannot be opened, created, written,
  // flushed, closed or renamed: the message is the same for all of them.
  const std::string pendingFailed =
      "\nUnable to open the temporary file\nquillmar: %pQUILLMAR.TMP" + eio;
  const std::string pendingLog = "##ERROR!!: Unable to open the temporary file\n";
  // Both request files are logged as read before the new pending-request file is made, so a
  // failure there comes after these lines.
  const std::string reading = "%hReading Requestfile :%o00010001.REQ\n"
                              "Reading Requestfile :%o00010002.REQ\n";
  // The counter-file read case expects no header even at level All, because that failure is
  // reported before the log of the pass is begun.
  const std::vector<FailureCase> cases = {
      {"counter file cannot be read", {Op::OpenRead}, "QUILLMAR.CNT", true,
       LogLevel::All,
       "\nError while reading the counterfile\nquillmar: %pQUILLMAR.CNT" + eio,
       "##ERROR!!: Error while reading the counterfile\n", false},
      {"pending file cannot be created", {Op::CreateUnique}, "QUILLMAR.TMP",
       false, LogLevel::All, pendingFailed, reading + pendingLog, false},
      {"pending file cannot be written", {Op::Write}, "QUILLMAR.TMP", false,
       LogLevel::ErrorsOnly, pendingFailed, pendingLog, false},
      {"pending file cannot be flushed", {Op::Sync}, "QUILLMAR.TMP", false,
       LogLevel::ErrorsOnly, pendingFailed, pendingLog, false},
      {"pending file cannot be closed", {Op::Close}, "QUILLMAR.TMP", false,
       LogLevel::All, pendingFailed, reading + pendingLog, false},
      {"pending file cannot be renamed", {Op::Rename}, "QUILLMAR.TMP", false,
       LogLevel::ErrorsOnly, pendingFailed, pendingLog, false},
      {"request file cannot be opened", {Op::OpenRead}, "00010002.REQ", false,
       LogLevel::ErrorsOnly,
       "\nUnable to open the requestfile (%o00010002.REQ)\n"
       "quillmar: %o00010002.REQ" + eio,
       "##ERROR!!: Unable to open requestfile :%o00010002.REQ\n", false},
      {"request file read fails midway", {Op::Read}, "00010002.REQ", false,
       LogLevel::All,
       "\nUnable to open the requestfile (%o00010002.REQ)\n"
       "quillmar: %o00010002.REQ" + eio,
       "%hReading Requestfile :%o00010001.REQ\n"
       "Reading Requestfile :%o00010002.REQ\n"
       "##ERROR!!: Unable to open requestfile :%o00010002.REQ\n",
       false},
      {"outbound directory cannot be searched", {Op::ListDirectory}, "out",
       false, LogLevel::ErrorsOnly,
       "\nUnable to open the requestfile (%o*.req)\nquillmar: %o" + eio,
       "##ERROR!!: Unable to open requestfile :%o*.req\n", false},
      // The old file is read first: nothing it holds may be dropped.
      {"pending file cannot be read", {Op::OpenRead}, "QUILLMAR.TMP",
       false, LogLevel::ErrorsOnly, pendingFailed, pendingLog, false},
      {"read error in the pending file", {Op::Read}, "QUILLMAR.TMP", false,
       LogLevel::ErrorsOnly,
       "\nError while reading the temporaryfile\nquillmar: %pQUILLMAR.TMP" +
           eio,
       "##ERROR!!: Error while reading the temporaryfile\n", false},
      {"counter file cannot be written", {Op::Rename}, "QUILLMAR.CNT", false,
       LogLevel::ErrorsOnly,
       "\nUnable to write new counterfile\nquillmar: %pQUILLMAR.CNT" + eio +
           "Unable to create new counterfile",
       "##ERROR!!: Unable to write new counterfile :\n"
       "##ERROR!!: Unable to create new counterfile :\n",
       true},
  };
  const std::string oldPending = "##OLD.REQ\r\nOLD.ZIP\r\n";
  // The old file's block stays: its request file is gone.
  const std::string newPending = crlf("##00010001.REQ\nA.ZIP\n"
                                      "##00010002.REQ\nB.ZIP !pw\n"
                                      "##OLD.REQ\nOLD.ZIP\n");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the fixture, which holds a pointer to it, and therefore destroyed after it.
    FaultyFileSystem fs;
    SessionFixture f(&fs);
    Session& s = f.session;
    const std::string logPath = f.enableLog(c.level);
    // Without this the pass would not write the counter file, and the last case would meet no
    // fault.
    s.settings.autoReorg = true;
    writeFile(f.out + "00010001.REQ", "A.ZIP\r\n");
    writeFile(f.out + "00010002.REQ", "B.ZIP !pw\r\n");
    writeFile(f.prog + "QUILLMAR.CNT", "A.ZIP 3\r\nOLD 2\r\n");
    writeFile(f.prog + "QUILLMAR.TMP", oldPending);
    fs.failingPathPart = c.pathPart == "out" ? f.out : c.pathPart;
    // For the load case the fault is already in place here, yet loadCounters still returns Ok: the
    // failure is kept and reported by runInPass.
    if (c.atLoad) fs.failing = c.ops;
    ASSERT_EQ(loadCounters(s), Result::Ok);
    fs.failing = c.ops;
    EXPECT_EQ(runInPass(s), Result::Failed);
    // The fault is lifted so that ending the log does not run into it.
    fs.failing.clear();
    SessionLog::end(s);
    EXPECT_EQ(f.streams.err, fill(fill(c.err, "%o", f.out), "%p", f.prog));
    EXPECT_EQ(f.streams.out, "");
    // The header goes in last, after crlf has converted the rest, since its own line ends are
    // already CR LF.
    EXPECT_EQ(maskDate(readFile(logPath)),
              fill(crlf(fill(c.log, "%o", f.out) + "End of session...\n"),
                   "%h", kHeader));
    // The file is either wholly new or wholly old, which shows that it is replaced in one step.
    EXPECT_EQ(readFile(f.prog + "QUILLMAR.TMP"),
              c.pendingWritten ? newPending : oldPending);
    // OLD matches no pending line (OLD.ZIP is another name), so a finished cleaning would have
    // dropped its row. Both rows must still be here.
    EXPECT_EQ(readFile(f.prog + "QUILLMAR.CNT"), "A.ZIP 3\r\nOLD 2\r\n");
    // No temporary file is left behind.
    EXPECT_EQ(testing::listDir(f.prog),
              (std::vector<std::string>{"LOG.TXT", "QUILLMAR.CNT",
                                        "QUILLMAR.TMP"}));
  }
}

// The log's directory does not exist, so beginning the log fails. The blank row 7 shows that the
// pass stopped before it displayed a request file.
TEST(InPassFailures, LogThatCannotBeBegunLeavesThePendingFileAsItWas) {
  SessionFixture f;
  Session& s = f.session;
  s.settings.logEnabled = true;
  s.settings.logFile = f.prog + "missing/LOG.TXT";
  writeFile(f.out + "00010001.REQ", "A.ZIP\r\n");
  writeFile(f.prog + "QUILLMAR.TMP", "##OLD.REQ\r\n");
  EXPECT_EQ(runInPass(s), Result::Failed);
  EXPECT_EQ(f.streams.err, "\nUnable to open/create the logfile\nquillmar: " +
                               s.settings.logFile +
                               ": No such file or directory\n");
  EXPECT_EQ(readFile(f.prog + "QUILLMAR.TMP"), "##OLD.REQ\r\n");
  EXPECT_EQ(s.console.rowText(7), std::string(80, ' '));
}

}  // namespace
}  // namespace quillmar
