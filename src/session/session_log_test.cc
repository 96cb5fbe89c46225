/*
 * Checks when the log is opened, what each level lets through and which bytes reach the file. The
 * tests run SessionLog calls in the order a run would, then end, and compare the whole file, so an
 * extra or missing line fails. Standard error is compared too: it stays empty while logging works
 * and gets a message with a reason for each failed opening. The last test covers the date text
 * alone.
 */
#include "session/session_log.h"

#include <gtest/gtest.h>

#include <string>

#include "session/session.h"
#include "test_support.h"

namespace quillmar {
namespace {

using testing::fileExists;
using testing::makeDir;
using testing::readFile;
using testing::SessionFixture;
using testing::writeFile;

// The expected text holds "\r\n" because the file is compared byte for byte. The fixed date means
// the fixture's clock must give this same time.
const std::string kInHeader =
    "\r\nQuillmar V1.15  started on Wed Dec 16 09:05:07 2026 for \r\nIN-Linking:\r\n";
const std::string kOutHeader =
    "\r\nQuillmar V1.15  started on Wed Dec 16 09:05:07 2026 for \r\nOUT-Linking:\r\n";
const std::string kEnd = "End of session...\r\n";

class SessionLogTest : public ::testing::Test {
 protected:
  Session& s() { return f.session; }
  SessionFixture f;
};

TEST_F(SessionLogTest, LevelAllWritesHeaderLinesAndEnd) {
  const std::string path = f.enableLog(LogLevel::All);
  // Earlier contents must survive, which shows that the log is appended to.
  writeFile(path, "earlier run\r\n");
  ASSERT_EQ(SessionLog::beginPass(s(), PassLabel::In), Result::Ok);
  SessionLog::progress(s(), "Reading Requestfile :/out/00010002.REQ\n");
  ASSERT_EQ(SessionLog::error(s(), "##ERROR!!: Unable to open requestfile :x\n"),
            Result::Ok);
  SessionLog::writeIfOpen(s(), "Nothing to do!\n");
  SessionLog::end(s());
  EXPECT_FALSE(s().log.isOpen());
  EXPECT_EQ(readFile(path), "earlier run\r\n" + kInHeader +
                                "Reading Requestfile :/out/00010002.REQ\r\n"
                                "##ERROR!!: Unable to open requestfile :x\r\n"
                                "Nothing to do!\r\n" +
                                kEnd);

  // A second pass appends a block of its own.
  ASSERT_EQ(SessionLog::beginPass(s(), PassLabel::Out), Result::Ok);
  SessionLog::end(s());
  SessionLog::end(s());  // closed: nothing more
  EXPECT_EQ(readFile(path), "earlier run\r\n" + kInHeader +
                                "Reading Requestfile :/out/00010002.REQ\r\n"
                                "##ERROR!!: Unable to open requestfile :x\r\n"
                                "Nothing to do!\r\n" +
                                kEnd + kOutHeader + kEnd);
  EXPECT_EQ(f.streams.both, "");
}

TEST_F(SessionLogTest, ErrorsOnlyOpensTheLogAtTheFirstErrorLine) {
  const std::string path = f.enableLog(LogLevel::ErrorsOnly);
  ASSERT_EQ(SessionLog::beginPass(s(), PassLabel::In), Result::Ok);
  // Both calls are dropped: progress because of the level, writeIfOpen because the log is still
  // closed.
  SessionLog::progress(s(), "Counterfile cleaned...\n");
  SessionLog::writeIfOpen(s(), "Nothing to do!\n");
  EXPECT_FALSE(s().log.isOpen());
  EXPECT_FALSE(fileExists(path)) << "no error, no file";

  ASSERT_EQ(SessionLog::error(s(), "##ERROR!!: Unable to write new counterfile :\n"),
            Result::Ok);
  // Still dropped although the log is now open, since progress goes by the level and not by the
  // handle. The second error line joins the same opening, so the file has one end line.
  SessionLog::progress(s(), "Counterfile cleaned...\n");
  ASSERT_EQ(SessionLog::error(s(), "##ERROR!!: Unable to create new counterfile :\n"),
            Result::Ok);
  SessionLog::end(s());
  EXPECT_EQ(readFile(path),
            "##ERROR!!: Unable to write new counterfile :\r\n"
            "##ERROR!!: Unable to create new counterfile :\r\n" +
                kEnd);
}

// Only beginPass writes the header, so a log opened by an error line starts with that line, even
// at level All.
TEST_F(SessionLogTest, LevelAllErrorBeforeThePassOpensWithoutHeader) {
  const std::string path = f.enableLog(LogLevel::All);
  ASSERT_EQ(SessionLog::error(s(), "##ERROR: Unable to open temporary File\n"),
            Result::Ok);
  SessionLog::end(s());
  EXPECT_EQ(readFile(path), "##ERROR: Unable to open temporary File\r\n" + kEnd);
}

TEST_F(SessionLogTest, WithoutALogNothingIsTouched) {
  // The name alone must not be enough: logEnabled stays false, so each call returns early or finds
  // no open log.
  f.session.settings.logFile = f.prog + "LOG.TXT";  // named but not enabled
  EXPECT_EQ(SessionLog::beginPass(s(), PassLabel::Out), Result::Ok);
  SessionLog::progress(s(), "Processing x\n");
  EXPECT_EQ(SessionLog::error(s(), "##ERROR: Unable to open temporary File\n"),
            Result::Ok);
  SessionLog::writeIfOpen(s(), "Nothing to do!\n");
  SessionLog::end(s());
  EXPECT_FALSE(fileExists(f.prog + "LOG.TXT"));
  EXPECT_EQ(f.streams.both, "");
}

TEST_F(SessionLogTest, ALogThatCannotBeOpenedFailsEveryTime) {
  struct Case {
    const char* name;
    std::string logFile;
    std::string reason;  // the line after the message
  };
  // Opening a directory for appending fails, which gives the second case its own reason text.
  makeDir(f.dir / "adir");
  // The `/` binds tighter than `+`, so each path, with the reason text that follows it in the same
  // literal, is joined to the directory first and "quillmar: " is then put in front.
  const Case cases[] = {
      {"missing directory", f.dir / "no/such/dir/LOG.TXT",
       "quillmar: " + f.dir / "no/such/dir/LOG.TXT: No such file or directory\n"},
      {"a directory", f.dir / "adir", "quillmar: " + f.dir / "adir: Is a directory\n"},
      {"empty name", "",
       "quillmar: " + f.session.paths.configPath + ": LOGFILE= names no file\n"},
  };
  const std::string message = "\nUnable to open/create the logfile\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties what the previous case printed, so each comparison sees one case only.
    f.streams = {};
    f.enableLog(LogLevel::All);
    f.session.settings.logFile = c.logFile;
    EXPECT_EQ(SessionLog::beginPass(s(), PassLabel::In), Result::Failed);
    EXPECT_FALSE(s().log.isOpen());
    EXPECT_EQ(SessionLog::error(s(), "##ERROR: x\n"), Result::Failed)
        << "a later error tries again";
    SessionLog::end(s());
    // The message comes twice because beginPass and error each try to open the log; end adds
    // nothing, as no handle was ever set.
    EXPECT_EQ(f.streams.err, message + c.reason + message + c.reason);
    EXPECT_EQ(f.streams.out, "");
  }
  // At this level beginPass does not open the log and so succeeds, leaving one message from error.
  // The log name is still the empty one of the last case, hence cases[2].
  f.session.settings.logLevel = LogLevel::ErrorsOnly;
  f.streams = {};
  EXPECT_EQ(SessionLog::beginPass(s(), PassLabel::In), Result::Ok);
  EXPECT_EQ(SessionLog::error(s(), "##ERROR: x\n"), Result::Failed);
  EXPECT_EQ(f.streams.err, message + cases[2].reason);
}

// Names come from other systems: no control character of theirs reaches
// the log, whose only control characters are its own line ends.
TEST_F(SessionLogTest, ControlCharactersInNamesAreWrittenAsQuestionMarks) {
  const std::string path = f.enableLog(LogLevel::All);
  ASSERT_EQ(SessionLog::beginPass(s(), PassLabel::Out), Result::Ok);
  SessionLog::progress(s(), "File not found : Adding \x1b[2J\x1b]0;x\x07.ZIP to "
                            "/out/A\rB\tC\x7f\x01.REQ\n");
  ASSERT_EQ(SessionLog::error(s(), "##ERROR!!: Unable to open requestfile :\x1b[31m\n"),
            Result::Ok);
  SessionLog::end(s());
  EXPECT_EQ(readFile(path), kOutHeader +
                                "File not found : Adding ?[2J?]0;x?.ZIP to "
                                "/out/A?B?C??.REQ\r\n"
                                "##ERROR!!: Unable to open requestfile :?[31m\r\n" +
                                kEnd);
}

TEST_F(SessionLogTest, AnExistingLogIsFoundWhateverItsLetterCase) {
  f.enableLog(LogLevel::All);
  // Only the letter case differs from the configured name. The header must land in this file, and
  // no second file may appear under the configured spelling.
  writeFile(f.prog + "Log.Txt", "");
  f.session.settings.logFile = f.prog + "LOG.TXT";
  ASSERT_EQ(SessionLog::beginPass(s(), PassLabel::In), Result::Ok);
  SessionLog::end(s());
  EXPECT_EQ(readFile(f.prog + "Log.Txt"), kInHeader + kEnd);
  EXPECT_FALSE(fileExists(f.prog + "LOG.TXT"));
}

TEST(DateText, EnglishNamesAndTwoDigitFields) {
  struct Case {
    LocalTime time;
    const char* text;
  };
  // The fields run year, month, day, hour, minute, second, weekday, with 0 for Sunday. The weekday
  // is taken as given, not worked out from the date.
  const Case cases[] = {
      {{2026, 12, 16, 9, 5, 7, 3}, "Wed Dec 16 09:05:07 2026"},
      {{1996, 9, 7, 0, 0, 0, 6}, "Sat Sep 07 00:00:00 1996"},
      {{2000, 1, 30, 23, 59, 59, 0}, "Sun Jan 30 23:59:59 2000"},
      {{2024, 2, 29, 12, 0, 1, 4}, "Thu Feb 29 12:00:01 2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dateText(c.time), c.text);
    // The length is constant because day and time are padded to two digits: 3+1+3+1+2+1+8+1+4 =
    // 24.
    EXPECT_EQ(dateText(c.time).size(), 24u);
  }
}

}  // namespace
}  // namespace quillmar
