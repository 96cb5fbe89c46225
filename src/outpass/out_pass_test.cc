#include "outpass/out_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/screen.h"
#include "driver/session.h"
#include "test_support.h"

namespace quillmar::testing {
namespace {

// An OUT pass on temporary directories: counters at 3, CLO flow files,
// log at level All.
struct Walk {
  explicit Walk(FileSystem* fs = nullptr) : f(fs) {
    logPath = f.enableLog(LogLevel::All);
    f.session.settings.maxCounter = 3;
    f.session.settings.flowMode = FlowMode::Clo;
    f.session.mode = SessionMode::Out;
  }
  // Writes the pending-request file ("\n" stored as CR LF).
  void pending(const std::string& text) {
    writeFile(f.session.paths.pendingPath, crlf(text));
  }
  Result run() { return runOutPass(f.session); }
  // The log after the pass header, line ends as "\n"; ends the log.
  std::string logLines() {
    SessionLog::end(f.session);
    const std::string log = readFile(logPath);
    const std::string mark = "OUT-Linking:\r\n";
    const std::size_t at = log.find(mark);
    std::string body =
        at == std::string::npos ? log : log.substr(at + mark.size());
    std::string lines;
    for (char c : body) {
      if (c != '\r') lines += c;
    }
    return lines;
  }
  std::string row7() { return f.console.rowText(7).substr(1, 37); }
  SessionFixture f;
  std::string logPath;
};

std::string field(const std::string& path) {
  std::string shown = shortenForDisplay(path, 35);
  return shown + std::string(37 - shown.size(), ' ');
}

TEST(OutPass, EmptyFileHasNothingToDo) {
  Walk w;
  w.pending("");
  EXPECT_EQ(w.run(), Result::NothingToDo);
  EXPECT_EQ(w.logLines(), "End of session...\n");
  EXPECT_EQ(w.row7(), std::string(37, ' '));
  EXPECT_FALSE(fileExists(w.f.session.paths.counterPath));
}

TEST(OutPass, FirstLineAloneNamesTheRequestFile) {
  Walk w;
  w.pending("##00010002.REQ\n");
  EXPECT_EQ(w.run(), Result::Ok);
  const std::string request = w.f.out + "00010002.REQ";
  EXPECT_EQ(w.f.session.currentRequestFile, request);
  EXPECT_EQ(w.row7(), field(request));
  EXPECT_EQ(w.f.console.cell(2, 7).attribute, (Blue << 4) | Yellow);
  EXPECT_EQ(w.logLines(),
            "Processing " + request + "\nEnd of session...\n");
  // The counters are written even when nothing changed.
  EXPECT_EQ(readFile(w.f.session.paths.counterPath), "");
}

// One walk through every decision, compared file by file and line by line.
TEST(OutPass, DecidesEveryEntryInFileOrder) {
  Walk w;
  SessionFixture& f = w.f;
  f.session.counters.rows = {{"COUNTED.ZIP", 2}, {"ATEND.ZIP", 1},
                             {"MAGIC", 5},       {"ARRIVED.ZIP", 3},
                             {"atend.zip", 0},   {"KEEP.ZIP", 2}};
  writeFile(f.in + "arrived.zip", "a");
  writeFile(f.in + "x.lzh", "l");
  writeFile(f.in + ".secret.arj", "hidden");
  makeDir(f.in + "SUBDIR.ZIP");
  writeFile(f.out + "00010002.REQ", "listed.zip\r\n");
  writeFile(f.out + "00010003.HLO", "");
  w.pending(
      "##00010002.REQ\n"
      "MAGIC\n"
      "ARRIVED.ZIP\n"
      "*.LZH\n"
      "*.ARJ\n"
      "SUBDIR.ZIP\n"
      "LISTED.ZIP\n"
      "COUNTED.ZIP\n"
      "ATEND.ZIP\n"
      "NEW.ZIP\n"
      "NEW.ZIP\n"
      "\n"
      "##00010003.REQ\n"
      "NEW.ZIP\n");
  const std::string pendingBefore = readFile(f.session.paths.pendingPath);

  EXPECT_EQ(w.run(), Result::Ok);

  const std::string r2 = f.out + "00010002.REQ";
  const std::string r3 = f.out + "00010003.REQ";
  EXPECT_EQ(w.logLines(),
            "Processing " + r2 + "\n"
            "MAGIC is a Magic - passed\n"
            "File " + f.in + "ARRIVED.ZIP exists - passed\n"
            "File " + f.in + "*.LZH exists - passed\n"
            "CLO/FLO-File " + f.out + "00010002.CLO created\n"
            "File not found : Adding *.ARJ to " + r2 + "\n"
            "File not found : Adding SUBDIR.ZIP to " + r2 + "\n"
            "Found LISTED.ZIP in requestfile - passed\n"
            "File not found : Adding COUNTED.ZIP to " + r2 + "\n"
            "ATEND.ZIP is at end of counter - passed\n"
            "ATEND.ZIP is at end of counter - passed\n"
            "File not found : Adding NEW.ZIP to " + r2 + "\n"
            "Found NEW.ZIP in requestfile - passed\n"
            " is a Magic - passed\n"
            "Processing " + r3 + "\n"
            "File not found : Adding NEW.ZIP to " + r3 + "\n"
            "End of session...\n");
  EXPECT_EQ(readFile(r2),
            "listed.zip\r\n*.ARJ\r\nSUBDIR.ZIP\r\nCOUNTED.ZIP\r\nNEW.ZIP\r\n");
  EXPECT_EQ(readFile(r3), "NEW.ZIP\r\n");
  EXPECT_EQ(readFile(f.out + "00010002.CLO"), "\r\n");
  EXPECT_EQ(listDir(f.out),
            (std::vector<std::string>{"00010002.CLO", "00010002.REQ",
                                      "00010003.HLO", "00010003.REQ"}));
  EXPECT_EQ(readFile(f.session.paths.counterPath),
            "COUNTED.ZIP 1\r\nKEEP.ZIP 2\r\n*.ARJ 3\r\nSUBDIR.ZIP 3\r\n"
            "NEW.ZIP 2\r\n");
  // Nothing was moved: the pending-request file stays as it was, and so
  // does the inbound directory.
  EXPECT_EQ(readFile(f.session.paths.pendingPath), pendingBefore);
  EXPECT_EQ(listDir(f.in), (std::vector<std::string>{
                               ".secret.arj", "SUBDIR.ZIP", "arrived.zip",
                               "x.lzh"}));
  EXPECT_EQ(w.row7(), field(r3));
  EXPECT_EQ(f.streams.err, "");
}

TEST(OutPass, PassesReceivedFilesOnAsConfigured) {
  struct Row {
    TransferMode mode;
    bool transferDirMissing;
    std::vector<std::string> inbound, transfer;
    const char* pendingAfter;
  } rows[] = {
      {TransferMode::None, false, {"a.zip"}, {}, nullptr},
      {TransferMode::Copy, false, {"a.zip"}, {"A.ZIP"}, nullptr},
      {TransferMode::Move, false, {}, {"A.ZIP"},
       "##00010002.REQ\r\nB.ZIP\r\n"},
      // A move that fails keeps the received file but still takes its
      // entry out.
      {TransferMode::Move, true, {"a.zip"}, {}, "##00010002.REQ\r\nB.ZIP\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.mode));
    Walk w;
    SessionFixture& f = w.f;
    f.session.settings.transferMode = row.mode;
    f.session.settings.flowMode = FlowMode::None;
    if (row.transferDirMissing) f.session.settings.transferDir = f.dir / "gone/";
    f.session.counters.rows = {{"A.ZIP", 2}};
    writeFile(f.in + "a.zip", "received");
    w.pending("##00010002.REQ\nA.ZIP\nB.ZIP\n");
    const std::string before = readFile(f.session.paths.pendingPath);
    EXPECT_EQ(w.run(), Result::Ok);
    EXPECT_EQ(listDir(f.in), row.inbound);
    EXPECT_EQ(listDir(f.xfer), row.transfer);
    if (!row.transfer.empty()) {
      EXPECT_EQ(readFile(f.xfer + "A.ZIP"), "received");
    }
    EXPECT_EQ(readFile(f.session.paths.pendingPath),
              row.pendingAfter ? row.pendingAfter : before);
    EXPECT_EQ(readFile(f.session.paths.counterPath), "B.ZIP 3\r\n");
    EXPECT_EQ(w.logLines(),
              "Processing " + f.out + "00010002.REQ\n"
              "File " + f.in + "A.ZIP exists - passed\n"
              "File not found : Adding B.ZIP to " + f.out + "00010002.REQ\n"
              "End of session...\n");
  }
}

TEST(OutPass, EndlessCounterNeverCountsNorWritesTheCounterFile) {
  Walk w;
  w.f.session.settings.maxCounter = kEndlessCounter;
  w.f.session.counters.rows = {{"A.ZIP", 1}};
  w.pending("##00010002.REQ\nA.ZIP\nB.ZIP\n");
  EXPECT_EQ(w.run(), Result::Ok);
  EXPECT_EQ(readFile(w.f.out + "00010002.REQ"), "A.ZIP\r\nB.ZIP\r\n");
  EXPECT_EQ(w.f.session.counters.rows, (std::vector<CounterEntry>{{"A.ZIP", 1}}));
  EXPECT_FALSE(fileExists(w.f.session.paths.counterPath));
}

TEST(OutPass, NamesThatArePathsStayOutsideTheirDirectories) {
  Walk w;
  SessionFixture& f = w.f;
  f.session.settings.transferMode = TransferMode::Move;
  writeFile(f.dir / "SECRET.ZIP", "not received");
  makeDir(f.in + "sub");
  writeFile(f.in + "sub/X.ZIP", "inside a subdirectory");
  w.pending("##00010002.REQ\n../SECRET.ZIP\nsub/X.ZIP\n..\n");
  EXPECT_EQ(w.run(), Result::Ok);
  EXPECT_EQ(readFile(f.dir / "SECRET.ZIP"), "not received");
  EXPECT_EQ(readFile(f.in + "sub/X.ZIP"), "inside a subdirectory");
  EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{});
  // Nothing else changes: the names are asked for again.
  EXPECT_EQ(readFile(f.out + "00010002.REQ"),
            "../SECRET.ZIP\r\nsub/X.ZIP\r\n..\r\n");
}

TEST(OutPass, HeaderThatIsAPathNamesNoRequestFile) {
  Walk w;
  SessionFixture& f = w.f;
  // Were the header followed, A.ZIP would be found listed there.
  writeFile(f.dir / "EVIL.REQ", "A.ZIP\r\n");
  w.pending("##00010002.REQ\n##../EVIL.REQ\nA.ZIP\n");
  EXPECT_EQ(w.run(), Result::Failed);
  EXPECT_EQ(readFile(f.dir / "EVIL.REQ"), "A.ZIP\r\n");
  EXPECT_EQ(f.streams.err, "\nNot able to create a new requestfile. \n");
  EXPECT_EQ(w.logLines(),
            "Processing " + f.out + "00010002.REQ\n"
            "Processing " + f.out + "../EVIL.REQ\n"
            "##ERROR!!: Unable to open new requestfile :" + f.out +
                "../EVIL.REQ\nEnd of session...\n");
  EXPECT_EQ(listDir(f.out), std::vector<std::string>{});
}

TEST(OutPass, FailedRequestEndsTheWalkAndKeepsTheOldFiles) {
  Walk w;
  SessionFixture& f = w.f;
  w.logPath = f.enableLog(LogLevel::ErrorsOnly);
  f.session.settings.transferMode = TransferMode::Move;
  writeFile(f.session.paths.counterPath, "OLD.ZIP 2\r\n");
  f.session.counters.rows = {{"OLD.ZIP", 2}};
  writeFile(f.in + "GOT.ZIP", "received");
  makeDir(f.out + "00010003.REQ");
  w.pending("##00010002.REQ\nGOT.ZIP\nA.ZIP\n##00010003.REQ\nOLD.ZIP\nC.ZIP\n");
  const std::string pendingBefore = readFile(f.session.paths.pendingPath);
  EXPECT_EQ(w.run(), Result::Failed);
  EXPECT_EQ(f.streams.err, "\nNot able to create a new requestfile. \n");
  EXPECT_EQ(readFile(w.logPath), "##ERROR!!: Unable to open new requestfile :" +
                                     f.out + "00010003.REQ\r\n");
  EXPECT_EQ(readFile(f.out + "00010002.REQ"), "A.ZIP\r\n");
  EXPECT_EQ(readFile(f.out + "00010002.CLO"), "\r\n");
  EXPECT_FALSE(fileExists(f.out + "00010003.CLO"));
  EXPECT_EQ(readFile(f.session.paths.counterPath), "OLD.ZIP 2\r\n");
  EXPECT_EQ(readFile(f.session.paths.pendingPath), pendingBefore);
  EXPECT_EQ(readFile(f.xfer + "GOT.ZIP"), "received");
}

TEST(OutPass, FailuresAfterTheWalk) {
  struct Row {
    const char* failingFile;
    const char* err;
    const char* log;
  } rows[] = {
      {"QUILLMAR.CNT", "\nUnable to write new counterfile\n",
       "##ERROR!!: Unable to write new counterfile :\r\n"},
      {"QUILLMAR.TMP", "\nUnable to open the temporary file\n",
       "##ERROR: Unable to update temporary File\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failingFile);
    FaultyFileSystem fs;
    fs.failing = {FaultyFileSystem::Op::CreateUnique};
    fs.failingPathPart = row.failingFile;
    Walk w(&fs);
    SessionFixture& f = w.f;
    w.logPath = f.enableLog(LogLevel::ErrorsOnly);
    f.session.settings.transferMode = TransferMode::Move;
    writeFile(f.in + "GOT.ZIP", "received");
    w.pending("##00010002.REQ\nGOT.ZIP\n");
    const std::string pendingBefore = readFile(f.session.paths.pendingPath);
    EXPECT_EQ(w.run(), Result::Failed);
    EXPECT_EQ(f.streams.err, row.err);
    EXPECT_EQ(readFile(w.logPath), row.log);
    EXPECT_EQ(readFile(f.session.paths.pendingPath), pendingBefore);
    EXPECT_EQ(f.console.attribute() >> 4, Black);
  }
}

// A file edited by hand may lack line ends: a line without one keeps every
// character of its name.
TEST(OutPass, LinesWithoutLineEndKeepEveryCharacter) {
  Walk w;
  SessionFixture& f = w.f;
  writeFile(f.in + "files.zip", "received");
  w.pending("##00010002.REQ\nFILES.ZIP\nABCDEFGHIJKLMNOPQRSTUV.ZIPX\n"
            "##00010003.REQ\nLAST.ZIP");
  EXPECT_EQ(w.run(), Result::Ok);
  const std::string r2 = f.out + "00010002.REQ";
  const std::string r3 = f.out + "00010003.REQ";
  // The long line arrives in two pieces, each a name of its own.
  EXPECT_EQ(w.logLines(),
            "Processing " + r2 + "\n"
            "File " + f.in + "FILES.ZIP exists - passed\n"
            "CLO/FLO-File " + f.out + "00010002.CLO created\n"
            "File not found : Adding ABCDEFGHIJKLMN to " + r2 + "\n"
            "IPX is a Magic - passed\n"
            "Processing " + r3 + "\n"
            "CLO/FLO-File " + f.out + "00010003.CLO created\n"
            "File not found : Adding LAST.ZIP to " + r3 + "\n"
            "End of session...\n");
  EXPECT_EQ(readFile(r2), "ABCDEFGHIJKLMN\r\n");
  EXPECT_EQ(readFile(r3), "LAST.ZIP\r\n");
  EXPECT_EQ(readFile(f.session.paths.counterPath),
            "ABCDEFGHIJKLMNOPQRSTUV.Z 3\r\nLAST.ZIP 3\r\n");
}

TEST(OutPass, PendingFileThatCannotBeReadFails) {
  using Op = FaultyFileSystem::Op;
  struct Row {
    Op op;
    const char* err;
    const char* log;
  } rows[] = {
      {Op::OpenRead, "\nUnable to open the temporary file\n",
       "##ERROR: Unable to open temporary File\r\n"},
      {Op::Read, "\nError while reading the temporaryfile\n",
       "##ERROR!!: Error while reading the temporaryfile\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    FaultyFileSystem fs;
    fs.failing = {row.op};
    fs.failingPathPart = "QUILLMAR.TMP";
    Walk w(&fs);
    w.logPath = w.f.enableLog(LogLevel::ErrorsOnly);
    w.pending("##00010002.REQ\nA.ZIP\n");
    EXPECT_EQ(w.run(), Result::Failed);
    EXPECT_EQ(w.f.streams.err, row.err);
    EXPECT_EQ(readFile(w.logPath), row.log);
    EXPECT_EQ(listDir(w.f.out), std::vector<std::string>{});
    EXPECT_FALSE(fileExists(w.f.session.paths.counterPath));
  }
}

TEST(OutPass, SecondHeaderReplacesTheShownRequestFile) {
  Walk w;
  w.pending("##00010002.REQ\n##00010003.REQ\n");
  EXPECT_EQ(w.run(), Result::Ok);
  EXPECT_EQ(w.row7(), field(w.f.out + "00010003.REQ"));
  EXPECT_EQ(w.f.console.cell(2, 7).attribute, (Blue << 4) | Yellow);
}

// Thousands of entries, long lines and junk bytes: the walk ends, asks
// only for names in the outbound directory and loses no received file.
TEST(OutPass, HandEditedFilesOfAnySizeAndContent) {
  Walk w;
  SessionFixture& f = w.f;
  std::string text;
  for (int r = 0; r < 30; ++r) {
    text += "##" + std::to_string(10000000 + r) + ".REQ\n";
    for (int e = 0; e < 100; ++e) text += "F" + std::to_string(r * 100 + e) + ".ZIP\n";
  }
  text += std::string(300, 'L') + ".ZIP\n";
  std::mt19937 random(7);
  const std::string alphabet("AB./*?#\n\r\x01\xff", 12);
  for (int i = 0; i < 20000; ++i) {
    text += alphabet[random() % alphabet.size()];
  }
  w.pending(text);
  writeFile(f.in + "F42.ZIP", "received");
  f.session.settings.transferMode = TransferMode::Copy;
  const Result r = w.run();
  EXPECT_TRUE(r == Result::Ok || r == Result::Failed);
  EXPECT_EQ(listDir(f.dir.path()),
            (std::vector<std::string>{"in", "out", "prog", "xfer"}));
  EXPECT_EQ(readFile(f.in + "F42.ZIP"), "received");
  EXPECT_EQ(readFile(f.xfer + "F42.ZIP"), "received");
  std::string lines;
  for (int e = 0; e < 100; ++e) {
    if (e != 42) lines += "F" + std::to_string(e) + ".ZIP\r\n";
  }
  EXPECT_EQ(readFile(f.out + "10000000.REQ"), lines);
}

}  // namespace
}  // namespace quillmar::testing
