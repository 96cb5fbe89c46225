/*
 * Runs requestAgain on files in an outbound directory and checks what it leaves behind: the
 * request file's bytes, flow file, counter rows, log and messages. Most tests share a fixture with
 * a begun pass; those that need another log level build the session by hand. Together they pin an
 * order of steps: the line is appended, then the flow file is found or made, then the counter row
 * is started. A step that fails stops the later ones and leaves the earlier ones standing.
 */
#include "outpass/request_again.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/session.h"
#include "test_support.h"

namespace quillmar::testing {
namespace {

// A session at log level All with the pass begun, working on `request` in
// the outbound directory.
struct Fixture {
  explicit Fixture(const std::string& request = "00010002.REQ",
                   FileSystem* fs = nullptr)
      : f(fs) {
    // The log has to be on before the pass begins, since logLines() looks for the heading that the
    // pass writes.
    logPath = f.enableLog(LogLevel::All);
    SessionLog::beginPass(f.session, PassLabel::Out);
    f.session.currentRequestFile = f.out + request;
    f.session.settings.maxCounter = 3;
  }
  // The log lines after the header, with line ends as "\n".
  std::string logLines() {
    // Ending the session writes the closing line "End of session...", which the expected texts
    // include, so call this after the last request.
    SessionLog::end(f.session);
    const std::string log = readFile(logPath);
    const std::string mark = "OUT-Linking:\r\n";
    std::string body = log.substr(log.find(mark) + mark.size());
    std::string lines;
    for (char c : body) {
      if (c != '\r') lines += c;
    }
    return lines;
  }
  // No kept lines are handed over, so each call reads the request file and searches for its flow
  // file anew.
  Result request(const std::string& entry, bool needsCounterRow = true) {
    return requestAgain(f.session, entry, needsCounterRow);
  }
  SessionFixture f;
  std::string logPath;
};

// The whole request line is appended, password and all, as a line of its
// own; the log names the file only.
TEST(RequestAgain, AppendsTheWholeRequestLine) {
  // 34 characters, far beyond an 8.3 name: it must reach both the request file and the log uncut.
  const std::string longName = "LONGFILENAME2024-AND-SOME-MORE.ZIP";
  struct Row {
    const char* what;
    std::string line;
    bool fileExists;
    // `before` and `after` are raw bytes. For "OLD.ZIP\x1a\r\n\x1a\r\n" the text stops at the
    // first Ctrl-Z, and only Ctrl-Z and line ends follow, so that tail is dropped; OLD.ZIP then
    // lacks a line end and gets one, which gives "OLD.ZIP\r\nNEW.ZIP\r\n".
    std::string before, after, loggedName;
  } rows[] = {
      {"new request file", "ABCDEFGH.ZIP", false, "", "ABCDEFGH.ZIP\r\n",
       "ABCDEFGH.ZIP"},
      {"empty request file", "ABCDEFGH.ZIP\n", true, "", "ABCDEFGH.ZIP\r\n",
       "ABCDEFGH.ZIP"},
      {"after the last line", "ABCDEFGH.ZIP\n", true, "OLD.ZIP\r\n",
       "OLD.ZIP\r\nABCDEFGH.ZIP\r\n", "ABCDEFGH.ZIP"},
      {"long name", longName, true, "OLD.ZIP\r\n",
       "OLD.ZIP\r\n" + longName + "\r\n", longName},
      {"password", "NODELIST.ZIP !secret\n", true, "",
       "NODELIST.ZIP !secret\r\n", "NODELIST.ZIP"},
      {"update time and blanks", "  FILES.ZIP\t+1734000000", false, "",
       "  FILES.ZIP\t+1734000000\r\n", "FILES.ZIP"},
      // A last line without its line end gets one before the new line.
      {"last line without line end", "ABCDEFGH.ZIP", true, "OLD.ZIP",
       "OLD.ZIP\r\nABCDEFGH.ZIP\r\n", "ABCDEFGH.ZIP"},
      // An end-of-file mark would hide the new line from every reader: the
      // line takes its place.
      {"end-of-file mark", "NEW.ZIP", true, "OLD.ZIP\r\n\x1a",
       "OLD.ZIP\r\nNEW.ZIP\r\n", "NEW.ZIP"},
      {"end-of-file mark and line ends", "NEW.ZIP", true,
       "OLD.ZIP\x1a\r\n\x1a\r\n", "OLD.ZIP\r\nNEW.ZIP\r\n", "NEW.ZIP"},
      {"end-of-file mark alone", "NEW.ZIP", true, "\x1a", "NEW.ZIP\r\n",
       "NEW.ZIP"},
      {"end-of-file mark, other bytes kept", "NEW.ZIP", true,
       "A\rB\r\r\nC\r\n\x1a", "A\rB\r\r\nC\r\nNEW.ZIP\r\n", "NEW.ZIP"},
      // More than line ends after the mark: kept, the line goes before it.
      {"end-of-file mark before other bytes", "NEW.ZIP", true,
       "OLD.ZIP\r\n\x1a\r\n\xfa\xff", "OLD.ZIP\r\nNEW.ZIP\r\n\x1a\r\n\xfa\xff",
       "NEW.ZIP"},
      {"end-of-file mark after a line without line end", "NEW.ZIP", true,
       "OLD.ZIP\x1aMORE", "OLD.ZIP\r\nNEW.ZIP\r\n\x1aMORE", "NEW.ZIP"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture t;
    const std::string path = t.f.out + "00010002.REQ";
    if (row.fileExists) writeFile(path, row.before);
    EXPECT_EQ(t.request(row.line), Result::Ok);
    EXPECT_EQ(readFile(path), row.after);
    EXPECT_EQ(t.logLines(), "File not found : Adding " + row.loggedName +
                                " to " + path + "\nEnd of session...\n");
    EXPECT_EQ(t.f.streams.both, "");
    // Exactly one name may remain: no flow file under the fixture's own flow mode, and no
    // temporary file where a mark was replaced.
    EXPECT_EQ(listDir(t.f.out), std::vector<std::string>{"00010002.REQ"});
  }
}

// The session names 00010002.REQ while the directory holds 00010002.req. A second file differing
// only in letter case would show up in the listing.
TEST(RequestAgain, AppendsToTheRequestFileInOtherLetterCase) {
  Fixture t;
  writeFile(t.f.out + "00010002.req", "OLD.ZIP\r\n");
  EXPECT_EQ(t.request("NEW.ZIP\n"), Result::Ok);
  EXPECT_EQ(listDir(t.f.out), std::vector<std::string>{"00010002.req"});
  EXPECT_EQ(readFile(t.f.out + "00010002.req"), "OLD.ZIP\r\nNEW.ZIP\r\n");
}

// Each row makes two requests under one header, so the second meets the flow file that the first
// made or found. `outbound` is the whole listing afterwards, upper case sorted before lower case.
TEST(RequestAgain, CreatesAFlowFileOnlyWhenNoneExists) {
  struct Row {
    FlowMode mode;
    const char* request;
    const char* existing;  // "" for none
    std::vector<std::string> outbound;
    const char* created;  // "" for none
  } rows[] = {
      {FlowMode::Clo, "00010002.REQ", "", {"00010002.CLO", "00010002.REQ"},
       "00010002.CLO"},
      {FlowMode::Flo, "00010002.REQ", "", {"00010002.FLO", "00010002.REQ"},
       "00010002.FLO"},
      // The flow file follows the letter case of the request file's
      // extension.
      {FlowMode::Clo, "00010002.req", "", {"00010002.clo", "00010002.req"},
       "00010002.clo"},
      {FlowMode::Flo, "00010002.Req", "", {"00010002.FLO", "00010002.Req"},
       "00010002.FLO"},
      // Any flavour in any letter case counts.
      {FlowMode::Clo, "00010002.REQ", "00010002.hlo",
       {"00010002.REQ", "00010002.hlo"}, ""},
      {FlowMode::Flo, "00010002.REQ", "00010002.CLO",
       {"00010002.CLO", "00010002.REQ"}, ""},
      {FlowMode::None, "00010002.REQ", "", {"00010002.REQ"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request + std::string(" ") + row.existing);
    Fixture t(row.request);
    t.f.session.settings.flowMode = row.mode;
    // The content "x" shows later whether an existing flow file was written to.
    if (*row.existing) writeFile(t.f.out + row.existing, "x");
    EXPECT_EQ(t.request("A.ZIP\n"), Result::Ok);
    // A second missing name under the same header finds the flow file.
    EXPECT_EQ(t.request("B.ZIP\n"), Result::Ok);
    EXPECT_EQ(listDir(t.f.out), row.outbound);
    const std::string request = t.f.out + row.request;
    // A created flow file is logged ahead of this line, although the append to the request file
    // comes first, so its message is put in front below.
    std::string expected =
        "File not found : Adding A.ZIP to " + request + "\n";
    if (*row.created) {
      EXPECT_EQ(readFile(t.f.out + row.created), "\r\n");
      expected = "CLO/FLO-File " + t.f.out + row.created + " created\n" +
                 expected;
    }
    if (*row.existing) {
      EXPECT_EQ(readFile(t.f.out + row.existing), "x");
    }
    expected += "File not found : Adding B.ZIP to " + request + "\n";
    EXPECT_EQ(t.logLines(), expected + "End of session...\n");
  }
}

// A new row starts at the session's maximum, here 3. No row appears when the caller needs none or
// when the maximum is kEndlessCounter.
TEST(RequestAgain, StartsACounterOnlyWhenNeededAndNotEndless) {
  struct Row {
    bool needsCounterRow;
    int maxCounter;
    std::vector<CounterEntry> rows;
  } rows[] = {
      {true, 3, {{"NODELIST.ZIP", 3}}},
      {false, 3, {}},
      {true, kEndlessCounter, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << row.needsCounterRow << " " << row.maxCounter);
    Fixture t;
    t.f.session.settings.maxCounter = row.maxCounter;
    // The row carries the file name, never the password.
    EXPECT_EQ(t.request("NODELIST.ZIP !secret\n", row.needsCounterRow),
              Result::Ok);
    EXPECT_EQ(t.f.session.counters.rows, row.rows);
  }
}

// Nothing is added to a request file that cannot be read or written
// whole; the reason follows the message.
TEST(RequestAgain, RequestFileThatCannotBeAppendedToFails) {
  using Op = FaultyFileSystem::Op;
  const char* eio = "Input/output error";
  struct Row {
    const char* what;
    const char* request;
    const char* before;  // nullptr: a directory in its place
    std::set<Op> failing;
    const char* reason;
  } rows[] = {
      {"directory in its place", "00010002.REQ", nullptr, {}, "Is a directory"},
      {"cannot be opened for reading", "00010002.REQ", "OLD.ZIP\r\n",
       {Op::OpenRead}, eio},
      {"read fails", "00010002.REQ", "OLD.ZIP", {Op::Read}, eio},
      {"open fails", "00010002.REQ", "OLD.ZIP\r\n", {Op::OpenAppend}, eio},
      {"write fails", "00010002.REQ", "OLD.ZIP\r\n", {Op::Write}, eio},
      // The system's close is past the write: the line may be there, but
      // the pass fails all the same.
      {"close fails", "00010002.REQ", nullptr, {Op::Close}, eio},
      {"end-of-file mark, replacement fails", "00010002.REQ",
       "OLD.ZIP\r\n\x1a", {Op::CreateUnique}, eio},
      {"header names a path", "../00010002.REQ", "OLD.ZIP\r\n", {},
       "not a file name in the outbound directory"},
      {"header names the parent", "..", nullptr, {},
       "not a file name in the outbound directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FaultyFileSystem fs;
    SessionFixture f(&fs);
    // At ErrorsOnly and with no pass begun, the log checked below holds just the error line and
    // the closing line.
    const std::string log = f.enableLog(LogLevel::ErrorsOnly);
    f.session.settings.flowMode = FlowMode::Clo;
    f.session.settings.maxCounter = 3;
    f.session.currentRequestFile = f.out + row.request;
    const std::string path = f.out + row.request;
    // The close row has a null `before` too, but it needs a regular file, so an empty one is made.
    // Its contents are not compared afterwards, because the line may have reached it.
    const bool closeFails = row.failing.count(Op::Close) != 0;
    if (closeFails) {
      writeFile(path, "");
    } else if (row.before == nullptr) {
      if (std::string(row.request) != "..") makeDir(path);
    } else {
      writeFile(path, row.before);
    }
    // Faults start only once the files are in place, and are tied to the request file's name so
    // that the log stays writable. They are cleared before the session ends and the files are read
    // back.
    fs.failing = row.failing;
    fs.failingPathPart = "00010002.REQ";
    EXPECT_EQ(requestAgain(f.session, "A.ZIP !pw\n", true), Result::Failed);
    fs.failing.clear();
    SessionLog::end(f.session);
    EXPECT_EQ(f.streams.err, "\nNot able to create a new requestfile. \n"
                             "quillmar: " + path + ": " + row.reason + "\n");
    EXPECT_EQ(readFile(log), "##ERROR!!: Unable to open new requestfile :" +
                                 path + "\r\nEnd of session...\r\n");
    // A failed append must leave the old bytes as they were, an end-of-file mark included.
    if (row.before != nullptr) {
      EXPECT_EQ(readFile(path), row.before);
    }
    // The settings above ask for both a counter row and a flow file, so their absence shows that a
    // failed append ends the request before either step.
    EXPECT_TRUE(f.session.counters.rows.empty());
    EXPECT_FALSE(fileExists(f.out + "00010002.CLO"));
  }
}

TEST(RequestAgain, FlowFileThatCannotBeCreatedFailsAfterTheAppend) {
  using Op = FaultyFileSystem::Op;
  struct Row {
    Op op;
    bool failOutboundListing;
  } rows[] = {{Op::OpenAppend, false}, {Op::Write, false},
              {Op::ListDirectory, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.op));
    FaultyFileSystem fs;
    Fixture t("00010002.REQ", &fs);
    t.f.session.settings.flowMode = FlowMode::Clo;
    writeFile(t.f.out + "00010002.REQ", "");
    fs.failing = {row.op};
    // The search works on the directory's path, the open and the write on a .CLO name. Each fault
    // is aimed so that the append to the .REQ file still gets through.
    fs.failingPathPart = row.failOutboundListing ? t.f.out : ".CLO";
    EXPECT_EQ(t.request("A.ZIP\n"), Result::Failed);
    fs.failing.clear();
    const std::string flow = t.f.out + "00010002.CLO";
    // A failed search of the outbound directory names the directory.
    EXPECT_EQ(t.f.streams.err,
              "Unable to create the CLO/FLO File: " + flow + "\nquillmar: " +
                  (row.failOutboundListing ? t.f.out : flow) +
                  ": Input/output error\n");
    // There is no "Adding" line although the line was appended: that message comes only after the
    // flow file step.
    EXPECT_EQ(t.logLines(), "##ERROR!!: Unable to create new Clo/Flofile :" +
                                flow + "\nEnd of session...\n");
    // The append is not rolled back, and the counter row, being the last step, is not started.
    EXPECT_EQ(readFile(t.f.out + "00010002.REQ"), "A.ZIP\r\n");
    EXPECT_TRUE(t.f.session.counters.rows.empty());
  }
}

TEST(RequestAgain, LogThatCannotBeOpenedForTheErrorFails) {
  SessionFixture f;
  f.enableLog(LogLevel::ErrorsOnly);
  // Pointing the log into a directory that does not exist makes the attempt to log the request
  // file's error fail as well.
  f.session.settings.logFile = f.dir / "missing/LOG.TXT";
  f.session.currentRequestFile = f.out + "00010002.REQ";
  makeDir(f.session.currentRequestFile);
  EXPECT_EQ(requestAgain(f.session, "A.ZIP\n", true), Result::Failed);
  // Both failures are reported in the order they happen, each with its own reason: the log's error
  // must not displace the request file's.
  EXPECT_EQ(f.streams.err,
            "\nNot able to create a new requestfile. \nquillmar: " +
                f.session.currentRequestFile + ": Is a directory\n"
                "\nUnable to open/create the logfile\nquillmar: " +
                f.session.settings.logFile + ": No such file or directory\n");
}

}  // namespace
}  // namespace quillmar::testing
