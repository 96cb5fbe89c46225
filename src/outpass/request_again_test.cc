#include "outpass/request_again.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/session.h"
#include "test_support.h"

namespace quillmar::testing {
namespace {

// A session at log level All with the pass begun, working on `request` in
// the outbound directory.
struct Fixture {
  explicit Fixture(const std::string& request = "00010002.REQ",
                   FileSystem* fs = nullptr)
      : f(fs) {
    logPath = f.enableLog(LogLevel::All);
    SessionLog::beginPass(f.session, PassLabel::Out);
    f.session.currentRequestFile = f.out + request;
    f.session.settings.maxCounter = 3;
  }
  // The log lines after the header, with line ends as "\n".
  std::string logLines() {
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
  Result request(const std::string& entry, bool needsCounterRow = true) {
    return requestAgain(f.session, entry, needsCounterRow);
  }
  SessionFixture f;
  std::string logPath;
};

TEST(RequestAgain, AppendsTheNameAsOneWholeLine) {
  struct Row {
    const char* entry;
    bool fileExists;
    const char* before;
    const char* after;
    const char* loggedName;
  } rows[] = {
      {"ABCDEFGH.ZIP\n", false, "", "ABCDEFGH.ZIP\r\n", "ABCDEFGH.ZIP"},
      {"ABCDEFGH.ZIP\n", true, "", "ABCDEFGH.ZIP\r\n", "ABCDEFGH.ZIP"},
      {"ABCDEFGH.ZIP\n", true, "OLD.ZIP\r\n", "OLD.ZIP\r\nABCDEFGH.ZIP\r\n",
       "ABCDEFGH.ZIP"},
      // A last line without its line end gets one before the new name.
      {"ABCDEFGH.ZIP\n", true, "OLD.ZIP", "OLD.ZIP\r\nABCDEFGH.ZIP\r\n",
       "ABCDEFGH.ZIP"},
      // A cut entry still ends its line, and the log names all of it.
      {"ABCDEFGHIJ.ZIP\n", true, "OLD.ZIP\r\n",
       "OLD.ZIP\r\nABCDEFGHIJ.ZIP\r\n", "ABCDEFGHIJ.ZIP"},
      {"ABCDEFGHIJKLMNOPQRSTUVWX", false, "", "ABCDEFGHIJKLMN\r\n",
       "ABCDEFGHIJKLMN"},
      {"NOEND.ZIP", false, "", "NOEND.ZIP\r\n", "NOEND.ZIP"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    Fixture t;
    const std::string path = t.f.out + "00010002.REQ";
    if (row.fileExists) writeFile(path, row.before);
    EXPECT_EQ(t.request(row.entry), Result::Ok);
    EXPECT_EQ(readFile(path), row.after);
    EXPECT_EQ(t.logLines(), std::string("File not found : Adding ") +
                                row.loggedName + " to " + path +
                                "\nEnd of session...\n");
    EXPECT_EQ(t.f.streams.both, "");
  }
}

TEST(RequestAgain, TwoCutEntriesStayOnTwoLines) {
  Fixture t;
  EXPECT_EQ(t.request("ABCDEFGHIJKLMN\n"), Result::Ok);
  EXPECT_EQ(t.request("OPQRSTUVWXYZ.A\n"), Result::Ok);
  EXPECT_EQ(readFile(t.f.out + "00010002.REQ"),
            "ABCDEFGHIJKLMN\r\nOPQRSTUVWXYZ.A\r\n");
}

TEST(RequestAgain, AppendsToTheRequestFileInOtherLetterCase) {
  Fixture t;
  writeFile(t.f.out + "00010002.req", "OLD.ZIP\r\n");
  EXPECT_EQ(t.request("NEW.ZIP\n"), Result::Ok);
  EXPECT_EQ(listDir(t.f.out), std::vector<std::string>{"00010002.req"});
  EXPECT_EQ(readFile(t.f.out + "00010002.req"), "OLD.ZIP\r\nNEW.ZIP\r\n");
}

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
    if (*row.existing) writeFile(t.f.out + row.existing, "x");
    EXPECT_EQ(t.request("A.ZIP\n"), Result::Ok);
    // A second missing name under the same header finds the flow file.
    EXPECT_EQ(t.request("B.ZIP\n"), Result::Ok);
    EXPECT_EQ(listDir(t.f.out), row.outbound);
    const std::string request = t.f.out + row.request;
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

TEST(RequestAgain, StartsACounterOnlyWhenNeededAndNotEndless) {
  struct Row {
    bool needsCounterRow;
    int maxCounter;
    std::vector<CounterEntry> rows;
  } rows[] = {
      {true, 3, {{"ABCDEFGHIJKLMN", 3}}},
      {false, 3, {}},
      {true, kEndlessCounter, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << row.needsCounterRow << " " << row.maxCounter);
    Fixture t;
    t.f.session.settings.maxCounter = row.maxCounter;
    // A cut entry's row carries the whole entry name.
    EXPECT_EQ(t.request("ABCDEFGHIJKLMN\n", row.needsCounterRow), Result::Ok);
    EXPECT_EQ(t.f.session.counters.rows, row.rows);
  }
}

TEST(RequestAgain, RequestFileThatCannotBeAppendedToFails) {
  using Op = FaultyFileSystem::Op;
  struct Row {
    const char* what;
    const char* request;
    bool directory;
    std::set<Op> failing;
  } rows[] = {
      {"directory in its place", "00010002.REQ", true, {}},
      {"open fails", "00010002.REQ", false, {Op::OpenAppend}},
      {"write fails", "00010002.REQ", false, {Op::Write}},
      {"close fails", "00010002.REQ", false, {Op::Close}},
      {"header names a path", "../00010002.REQ", false, {}},
      {"header names the parent", "..", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FaultyFileSystem fs;
    fs.failing = row.failing;
    fs.failingPathPart = ".REQ";
    SessionFixture f(&fs);
    const std::string log = f.enableLog(LogLevel::ErrorsOnly);
    f.session.settings.flowMode = FlowMode::Clo;
    f.session.settings.maxCounter = 3;
    f.session.currentRequestFile = f.out + row.request;
    if (row.directory) makeDir(f.out + row.request);
    EXPECT_EQ(requestAgain(f.session, "A.ZIP\n", true), Result::Failed);
    SessionLog::end(f.session);
    EXPECT_EQ(f.streams.err, "\nNot able to create a new requestfile. \n");
    EXPECT_EQ(readFile(log), "##ERROR!!: Unable to open new requestfile :" +
                                 f.out + row.request +
                                 "\r\nEnd of session...\r\n");
    EXPECT_TRUE(f.session.counters.rows.empty());
    EXPECT_FALSE(fileExists(f.out + "00010002.CLO"));
    EXPECT_FALSE(fileExists(f.dir / "00010002.REQ"));
  }
}

TEST(RequestAgain, FlowFileThatCannotBeCreatedFailsAfterTheAppend) {
  using Op = FaultyFileSystem::Op;
  for (Op op : {Op::OpenAppend, Op::Write}) {
    SCOPED_TRACE(static_cast<int>(op));
    FaultyFileSystem fs;
    fs.failing = {op};
    fs.failingPathPart = ".CLO";
    Fixture t("00010002.REQ", &fs);
    t.f.session.settings.flowMode = FlowMode::Clo;
    EXPECT_EQ(t.request("A.ZIP\n"), Result::Failed);
    const std::string flow = t.f.out + "00010002.CLO";
    EXPECT_EQ(t.f.streams.err,
              "Unable to create the CLO/FLO File: " + flow + "\n");
    EXPECT_EQ(t.logLines(), "##ERROR!!: Unable to create new Clo/Flofile :" +
                                flow + "\nEnd of session...\n");
    EXPECT_EQ(readFile(t.f.out + "00010002.REQ"), "A.ZIP\r\n");
    EXPECT_TRUE(t.f.session.counters.rows.empty());
  }
}

TEST(RequestAgain, LogThatCannotBeOpenedForTheErrorFails) {
  SessionFixture f;
  f.enableLog(LogLevel::ErrorsOnly);
  f.session.settings.logFile = f.dir / "missing/LOG.TXT";
  f.session.currentRequestFile = f.out + "00010002.REQ";
  makeDir(f.session.currentRequestFile);
  EXPECT_EQ(requestAgain(f.session, "A.ZIP\n", true), Result::Failed);
  EXPECT_EQ(f.streams.err,
            "\nNot able to create a new requestfile. \n"
            "\nUnable to open/create the logfile\n");
}

}  // namespace
}  // namespace quillmar::testing
