#include "outpass/out_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bso/request_line.h"
#include "console/screen.h"
#include "platform/paths.h"
#include "session/counter_file.h"
#include "session/move_journal.h"
#include "session/session.h"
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
  EXPECT_EQ(w.run(), Result::Ok);

  const std::string r2 = f.out + "00010002.REQ";
  const std::string r3 = f.out + "00010003.REQ";
  EXPECT_EQ(w.logLines(),
            "Processing " + r2 + "\n"
            "MAGIC is a Magic - passed\n"
            "File " + f.in + "ARRIVED.ZIP exists - passed\n"
            "File " + f.in + "*.LZH exists - passed (x.lzh)\n"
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
  // What OUT finished (magic names, arrived files, the end of a counter)
  // leaves the pending-request file; what was asked for again or is still
  // listed waits there. Nothing was moved: the inbound stays as it was.
  EXPECT_EQ(readFile(f.session.paths.pendingPath),
            crlf("##00010002.REQ\n*.ARJ\nSUBDIR.ZIP\nLISTED.ZIP\nCOUNTED.ZIP\n"
                 "NEW.ZIP\nNEW.ZIP\n##00010003.REQ\nNEW.ZIP\n"));
  EXPECT_EQ(listDir(f.in), (std::vector<std::string>{
                               ".secret.arj", "SUBDIR.ZIP", "arrived.zip",
                               "x.lzh"}));
  EXPECT_EQ(w.row7(), field(r3));
  EXPECT_EQ(f.streams.err, "");
}

// The file name of a request line decides; the rest of the line travels
// with it and counts only where whole lines are compared.
TEST(OutPass, RequestLinesAreDecidedByTheirFileName) {
  struct Row {
    const char* line;
    const char* received;  // in the inbound directory, "" for none
    const char* before;    // the request file, nullptr: none
    std::string log;       // "%i" the inbound directory, "%r" the request file
    const char* after;     // the request file afterwards
  } rows[] = {
      {"NODELIST.ZIP !secret", "", "nodelist.zip !SECRET\r\n",
       "Found NODELIST.ZIP in requestfile - passed\n", "nodelist.zip !SECRET\r\n"},
      {"NODELIST.ZIP !secret", "", "NODELIST.ZIP\r\n",
       "File not found : Adding NODELIST.ZIP to %r\n",
       "NODELIST.ZIP\r\nNODELIST.ZIP !secret\r\n"},
      // Line ends are not counted.
      {"FILES.ZIP", "", "FILES.ZIP", "Found FILES.ZIP in requestfile - passed\n",
       "FILES.ZIP"},
      {"  FILES.ZIP\t+1734000000", "files.zip", nullptr,
       "File %iFILES.ZIP exists - passed\n", nullptr},
      {"LONGFILENAME2024.ZIP -1734000000", "LongFileName2024.zip", nullptr,
       "File %iLONGFILENAME2024.ZIP exists - passed\n", nullptr},
      {"NODES !pw.x", "", nullptr, "NODES is a Magic - passed\n", nullptr},
      {"NODEDIFF.* !pw", "nodediff.a23", nullptr,
       "File %iNODEDIFF.* exists - passed (nodediff.a23)\n", nullptr},
      {"NODEDIFF.* !pw", "", nullptr, "File not found : Adding NODEDIFF.* to %r\n",
       "NODEDIFF.* !pw\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Walk w;
    SessionFixture& f = w.f;
    f.session.settings.flowMode = FlowMode::None;
    const std::string request = f.out + "00010002.REQ";
    if (*row.received) writeFile(f.in + row.received, "received");
    if (row.before) writeFile(request, row.before);
    w.pending(std::string("##00010002.REQ\n") + row.line + "\n");
    EXPECT_EQ(w.run(), Result::Ok);
    std::string log = row.log;
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"%i", f.in}, {"%r", request}}) {
      const std::size_t at = log.find(key);
      if (at != std::string::npos) log.replace(at, 2, value);
    }
    EXPECT_EQ(w.logLines(),
              "Processing " + request + "\n" + log + "End of session...\n");
    if (row.after) {
      EXPECT_EQ(readFile(request), row.after);
    } else {
      EXPECT_FALSE(fileExists(request));
    }
    // The password is never in the log or on the screen.
    EXPECT_EQ(readFile(w.logPath).find("!"), std::string::npos);
    EXPECT_EQ(readFile(f.session.paths.counterPath).find("!"),
              std::string::npos);
    EXPECT_EQ(f.streams.both, "");
  }
}

// A request file ending in a DOS end-of-file mark: the line appended in its
// place is seen by the next look at the file, so it is appended once only.
TEST(OutPass, RequestFileWithEndOfFileMarkGetsALineOnce) {
  Walk w;
  SessionFixture& f = w.f;
  f.session.settings.flowMode = FlowMode::None;
  writeFile(f.out + "00010002.REQ", "OLD.ZIP\r\n\x1a");
  w.pending("##00010002.REQ\nNEW.ZIP !pw\nNEW.ZIP !pw\n");
  EXPECT_EQ(w.run(), Result::Ok);
  EXPECT_EQ(readFile(f.out + "00010002.REQ"), "OLD.ZIP\r\nNEW.ZIP !pw\r\n");
  EXPECT_EQ(w.logLines(), "Processing " + f.out + "00010002.REQ\n"
                          "File not found : Adding NEW.ZIP to " + f.out +
                              "00010002.REQ\n"
                          "Found NEW.ZIP in requestfile - passed\n"
                          "End of session...\n");
}

// Every received file that answers to an arrived entry is passed on under
// its own name (a plain name under the name it was requested by); a moved
// entry leaves the pending-request file.
TEST(OutPass, PassesEveryReceivedFileOnUnderItsOwnName) {
  using Names = std::vector<std::string>;
  struct Row {
    TransferMode mode;
    const char* line;
    Names received, transferred, inboundAfter;
    const char* logged;   // the transfer lines' verb, "" for none
    const char* matched;  // what the arrival line of a wildcard names
    bool arrived = true;
  } rows[] = {
      {TransferMode::None, "A.ZIP", {"a.zip"}, {}, {"a.zip"}, "", ""},
      {TransferMode::Copy, "A.ZIP !pw", {"a.zip"}, {"a.zip"}, {"a.zip"},
       "Copied", ""},
      {TransferMode::Move, "A.ZIP", {"a.zip"}, {"a.zip"}, {}, "Moved", ""},
      // No match: asked for again.
      {TransferMode::Copy, "NODEDIFF.* !pw", {".nodediff.x", "x.zip"}, {},
       {".nodediff.x", "x.zip"}, "", "", false},
      {TransferMode::Move, "NODEDIFF.*", {}, {}, {}, "", "", false},
      {TransferMode::Copy, "NODEDIFF.*", {"nodediff.a23", ".nodediff.x"},
       {"nodediff.a23"}, {".nodediff.x", "nodediff.a23"}, "Copied",
       " (nodediff.a23)"},
      {TransferMode::Move, "NODEDIFF.* !pw", {"nodediff.a23", ".nodediff.x"},
       {"nodediff.a23"}, {".nodediff.x"}, "Moved", " (nodediff.a23)"},
      {TransferMode::Copy, "nodediff.*",
       {"nodediff.a30", "NODEDIFF.A23", "other.zip"},
       {"NODEDIFF.A23", "nodediff.a30"},
       {"NODEDIFF.A23", "nodediff.a30", "other.zip"}, "Copied",
       " (NODEDIFF.A23, nodediff.a30)"},
      {TransferMode::Move, "NODEDIFF.*",
       {"nodediff.a30", "NODEDIFF.A23", "other.zip"},
       {"NODEDIFF.A23", "nodediff.a30"}, {"other.zip"}, "Moved",
       " (NODEDIFF.A23, nodediff.a30)"},
      {TransferMode::None, "NODEDIFF.?3?", {"nodediff.a30", "NODEDIFF.A23"},
       {}, {"NODEDIFF.A23", "nodediff.a30"}, "", " (nodediff.a30)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.line) + " " +
                 std::to_string(row.received.size()) + " " +
                 std::to_string(static_cast<int>(row.mode)));
    Walk w;
    SessionFixture& f = w.f;
    f.session.settings.transferMode = row.mode;
    f.session.settings.flowMode = FlowMode::None;
    for (const std::string& name : row.received) {
      writeFile(f.in + name, "file " + name);
    }
    w.pending(std::string("##00010002.REQ\n") + row.line + "\nB.ZIP\n");
    const std::string before = readFile(f.session.paths.pendingPath);
    EXPECT_EQ(w.run(), Result::Ok);
    EXPECT_EQ(listDir(f.in), row.inboundAfter);
    EXPECT_EQ(listDir(f.xfer), row.transferred);
    const std::string name(requestFileName(row.line));
    std::string transfers;
    for (const std::string& file : row.transferred) {
      EXPECT_EQ(readFile(f.xfer + file), "file " + file);
      transfers += std::string(row.logged) + " " + f.in + file + " to " +
                   f.xfer + file + "\n";
    }
    // What was copied or moved, or arrived with no transfer set, is owed
    // nothing more.
    const bool passedOn = row.arrived && (row.mode == TransferMode::None ||
                                          !row.transferred.empty());
    EXPECT_EQ(readFile(f.session.paths.pendingPath),
              passedOn ? crlf("##00010002.REQ\nB.ZIP\n") : before);
    const std::string request = f.out + "00010002.REQ";
    std::string log = "Processing " + request + "\n";
    if (row.arrived) {
      log += "File " + f.in + name + " exists - passed" + row.matched + "\n" +
             transfers;
    } else {
      log += "File not found : Adding " + name + " to " + request + "\n";
    }
    EXPECT_EQ(w.logLines(), log + "File not found : Adding B.ZIP to " +
                                request + "\nEnd of session...\n");
    EXPECT_EQ(f.streams.err, "");
  }
}

// A transfer that fails is reported and the walk goes on; the pass then
// fails after doing everything else, and the entry stays, so a second
// pass moves what is left and asks for nothing already received.
TEST(OutPass, FailedTransferFailsThePassAndARepeatFinishesIt) {
  FaultyFileSystem fs;
  Walk w(&fs);
  SessionFixture& f = w.f;
  f.session.settings.transferMode = TransferMode::Move;
  f.session.settings.flowMode = FlowMode::None;
  writeFile(f.session.paths.counterPath, "D.ZIP 3\r\n*.ARC 3\r\nC.ZIP 2\r\n");
  ASSERT_EQ(loadCounters(f.session), Result::Ok);
  writeFile(f.in + "a.arc", "first");
  writeFile(f.in + "b.arc", "second");
  writeFile(f.in + "c.zip", "third");
  w.pending("##00010002.REQ\n*.ARC\nC.ZIP\nD.ZIP\n");
  fs.failing = {FaultyFileSystem::Op::Rename};
  fs.failingPathPart = "b.arc";

  EXPECT_EQ(w.run(), Result::Failed);
  fs.failing.clear();
  const std::string r = f.out + "00010002.REQ";
  EXPECT_EQ(f.streams.err, "quillmar: " + f.xfer + "b.arc: Input/output error\n");
  EXPECT_EQ(listDir(f.in), std::vector<std::string>{"b.arc"});
  EXPECT_EQ(readFile(f.in + "b.arc"), "second");
  EXPECT_EQ(listDir(f.xfer), (std::vector<std::string>{"a.arc", "c.zip"}));
  // The walk went on, the counters were saved, and only the entry whose
  // files were all moved left the pending-request file.
  EXPECT_EQ(readFile(r), "D.ZIP\r\n");
  EXPECT_EQ(readFile(f.session.paths.counterPath), "D.ZIP 2\r\n");
  EXPECT_EQ(readFile(f.session.paths.pendingPath),
            crlf("##00010002.REQ\n*.ARC\nD.ZIP\n"));
  EXPECT_EQ(w.logLines(),
            "Processing " + r + "\n"
            "File " + f.in + "*.ARC exists - passed (a.arc, b.arc)\n"
            "Moved " + f.in + "a.arc to " + f.xfer + "a.arc\n"
            "##ERROR!!: Unable to move " + f.in + "b.arc to " + f.xfer +
                "b.arc: " + f.xfer + "b.arc cannot be written: Input/output "
                "error\n"
            "File " + f.in + "C.ZIP exists - passed\n"
            "Moved " + f.in + "c.zip to " + f.xfer + "c.zip\n"
            "File not found : Adding D.ZIP to " + r + "\n"
            "End of session...\n");

  // Run again once the fault is gone.
  Walk again;
  SessionFixture& g = again.f;
  g.session.settings.transferMode = TransferMode::Move;
  g.session.settings.flowMode = FlowMode::None;
  g.session.settings.inboundDir = f.in;
  g.session.settings.outboundDir = f.out;
  g.session.settings.transferDir = f.xfer;
  g.session.paths = f.session.paths;
  ASSERT_EQ(loadCounters(g.session), Result::Ok);
  EXPECT_EQ(again.run(), Result::Ok);
  EXPECT_EQ(g.streams.err, "");
  EXPECT_EQ(listDir(f.in), std::vector<std::string>{});
  EXPECT_EQ(readFile(f.xfer + "b.arc"), "second");
  EXPECT_EQ(readFile(r), "D.ZIP\r\n");
  EXPECT_EQ(readFile(f.session.paths.pendingPath),
            crlf("##00010002.REQ\nD.ZIP\n"));
  EXPECT_EQ(again.logLines(),
            "Processing " + r + "\n"
            "File " + f.in + "*.ARC exists - passed (b.arc)\n"
            "Moved " + f.in + "b.arc to " + f.xfer + "b.arc\n"
            "Found D.ZIP in requestfile - passed\n"
            "End of session...\n");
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
  EXPECT_EQ(f.streams.err, "\nNot able to create a new requestfile. \nquillmar: " +
                               f.out +
                               "../EVIL.REQ: not a file name in the outbound "
                               "directory\n");
  EXPECT_EQ(w.logLines(),
            "Processing " + f.out + "00010002.REQ\n"
            "Processing " + f.out + "../EVIL.REQ\n"
            "##ERROR!!: Unable to open new requestfile :" + f.out +
                "../EVIL.REQ\nEnd of session...\n");
  EXPECT_EQ(listDir(f.out), std::vector<std::string>{});
}

// A node that cannot be done fails the pass, yet the walk goes on: the
// counts of the requests it made are kept, and the entries of files it
// moved leave the pending-request file, so running the pass again never
// asks for a file already received, nor counts a request twice.
TEST(OutPass, FailedWalkCanBeRunAgain) {
  Walk w;
  SessionFixture& f = w.f;
  w.logPath = f.enableLog(LogLevel::ErrorsOnly);
  f.session.settings.transferMode = TransferMode::Move;
  writeFile(f.session.paths.counterPath, "OLD.ZIP 2\r\n");
  ASSERT_EQ(loadCounters(f.session), Result::Ok);
  writeFile(f.in + "GOT.ZIP", "received");
  makeDir(f.out + "00010003.REQ");
  w.pending("##00010002.REQ\nGOT.ZIP\nA.ZIP\n##00010003.REQ\nOLD.ZIP\nC.ZIP\n");
  EXPECT_EQ(w.run(), Result::Failed);
  EXPECT_EQ(f.streams.err, "\nNot able to create a new requestfile. \nquillmar: " +
                               f.out + "00010003.REQ: Is a directory\n");
  EXPECT_EQ(readFile(w.logPath), "##ERROR!!: Unable to open new requestfile :" +
                                     f.out + "00010003.REQ\r\n");
  EXPECT_EQ(readFile(f.out + "00010002.REQ"), "A.ZIP\r\n");
  EXPECT_EQ(readFile(f.out + "00010002.CLO"), "\r\n");
  EXPECT_FALSE(fileExists(f.out + "00010003.CLO"));
  EXPECT_EQ(readFile(f.session.paths.counterPath), "OLD.ZIP 2\r\nA.ZIP 3\r\n");
  EXPECT_EQ(readFile(f.session.paths.pendingPath),
            crlf("##00010002.REQ\nA.ZIP\n##00010003.REQ\nOLD.ZIP\nC.ZIP\n"));
  EXPECT_EQ(readFile(f.xfer + "GOT.ZIP"), "received");

  // Once the request file can be written, the same pass finishes the work.
  std::filesystem::remove(f.out + "00010003.REQ");
  Walk again;
  again.f.session.settings = f.session.settings;
  again.f.session.settings.logFile = again.logPath;
  again.f.session.settings.logLevel = LogLevel::All;
  again.f.session.paths = f.session.paths;
  ASSERT_EQ(loadCounters(again.f.session), Result::Ok);
  EXPECT_EQ(again.run(), Result::Ok);
  EXPECT_EQ(again.f.streams.err, "");
  const std::string r2 = f.out + "00010002.REQ", r3 = f.out + "00010003.REQ";
  EXPECT_EQ(again.logLines(),
            "Processing " + r2 + "\n"
            "Found A.ZIP in requestfile - passed\n"
            "Processing " + r3 + "\n"
            "CLO/FLO-File " + f.out + "00010003.CLO created\n"
            "File not found : Adding OLD.ZIP to " + r3 + "\n"
            "File not found : Adding C.ZIP to " + r3 + "\n"
            "End of session...\n");
  EXPECT_EQ(readFile(f.session.paths.counterPath),
            "OLD.ZIP 1\r\nA.ZIP 3\r\nC.ZIP 3\r\n");
}

// A node that cannot be done (its flag cannot be made, its request file
// cannot be written) is reported and left as it is, and the walk goes on:
// later nodes are done, every count made is saved, the pass fails.
TEST(OutPass, ANodeThatCannotBeDoneNeverStopsTheOthers) {
  FaultyFileSystem fs;
  Walk w(&fs);
  SessionFixture& f = w.f;
  makeDir(f.out + "00010002.REQ");
  fs.failing = {FaultyFileSystem::Op::Rename};
  fs.failingPathPart = "00010001.bsy";
  w.pending("##00010001.REQ\nA.ZIP\n##00010002.REQ\nB.ZIP\nB2.ZIP\n"
            "##00010003.REQ\nC.ZIP\nMAGIC\n");
  EXPECT_EQ(w.run(), Result::Failed);
  EXPECT_EQ(f.streams.err,
            "\nUnable to create the busy flag " + f.out + "00010001.bsy\n"
            "quillmar: " + f.out + "00010001.bsy: Input/output error\n"
            "\nNot able to create a new requestfile. \nquillmar: " + f.out +
                "00010002.REQ: Is a directory\n");
  EXPECT_EQ(readFile(f.out + "00010003.REQ"), "C.ZIP\r\n");
  EXPECT_FALSE(fileExists(f.out + "00010001.REQ"));
  EXPECT_EQ(readFile(f.session.paths.counterPath), "C.ZIP 3\r\n");
  EXPECT_EQ(readFile(f.session.paths.pendingPath),
            crlf("##00010001.REQ\nA.ZIP\n##00010002.REQ\nB.ZIP\nB2.ZIP\n"
                 "##00010003.REQ\nC.ZIP\n"));
  // No flag of the pass is left.
  EXPECT_EQ(listDir(f.out), (std::vector<std::string>{
                                "00010002.REQ", "00010003.CLO", "00010003.REQ"}));
}

// binkd may send a request file in the very session OUT then judges: OUT
// takes the hook's record over first, so the next IN cannot bring back a
// request OUT has finished, and a line only the record holds is judged.
TEST(OutPass, TakesOverWhatBinkdSentBeforeItJudges) {
  Walk w;
  SessionFixture& f = w.f;
  f.session.settings.transferMode = TransferMode::Move;
  f.session.settings.sentDir = f.prog + "sent/";
  makeDir(f.session.settings.sentDir);
  writeFile(f.session.settings.sentDir + "1.sent",
            f.out + "00010002.REQ\nA.ZIP\nB.ZIP !pw\n");
  writeFile(f.in + "A.ZIP", "a");
  writeFile(f.in + "B.ZIP", "b");
  w.pending("##00010002.REQ\nA.ZIP\n");
  EXPECT_EQ(w.run(), Result::Ok);
  EXPECT_EQ(f.streams.err, "");
  EXPECT_EQ(listDir(f.xfer), (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
  EXPECT_EQ(readFile(f.session.paths.pendingPath), "");
  // Nothing is left for an IN to bring back.
  EXPECT_EQ(listDir(f.session.settings.sentDir), std::vector<std::string>{});
}

// Request files the mailer sent are made again without a search of the
// outbound for each: the directory is listed once, under the first flag,
// and the walk knows what it made.
TEST(OutPass, MakingManyRequestFilesAgainListsTheOutboundOnce) {
  FaultyFileSystem fs;
  Walk w(&fs);
  SessionFixture& f = w.f;
  std::string pending;
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "0001%04X.REQ", i);
    pending += std::string("##") + name + "\nA" + std::to_string(i) + ".ZIP\n";
  }
  writeFile(f.out + "00010005.clo", "");
  w.pending(pending);
  fs.listed.clear();
  EXPECT_EQ(w.run(), Result::Ok);
  EXPECT_EQ(std::count(fs.listed.begin(), fs.listed.end(), f.out), 1);
  // 200 request files and 199 flow files: the one there is kept.
  EXPECT_EQ(listDir(f.out).size(), 400u);
  EXPECT_EQ(readFile(f.out + "00010005.REQ"), "A5.ZIP\r\n");
  EXPECT_FALSE(fileExists(f.out + "00010005.CLO"));
}

// Long lines, and a last line without its line end, stay whole.
TEST(OutPass, LongLinesAndLinesWithoutLineEndStayWhole) {
  Walk w;
  SessionFixture& f = w.f;
  writeFile(f.in + "files.zip", "received");
  const std::string longName = "ABCDEFGHIJKLMNOPQRSTUV-" + std::string(200, 'W') +
                               ".ZIPX";
  w.pending("##00010002.REQ\nFILES.ZIP\n" + longName + "\n"
            "##00010003.REQ\nLAST.ZIP !pw");
  EXPECT_EQ(w.run(), Result::Ok);
  const std::string r2 = f.out + "00010002.REQ";
  const std::string r3 = f.out + "00010003.REQ";
  EXPECT_EQ(w.logLines(),
            "Processing " + r2 + "\n"
            "File " + f.in + "FILES.ZIP exists - passed\n"
            "CLO/FLO-File " + f.out + "00010002.CLO created\n"
            "File not found : Adding " + longName + " to " + r2 + "\n"
            "Processing " + r3 + "\n"
            "CLO/FLO-File " + f.out + "00010003.CLO created\n"
            "File not found : Adding LAST.ZIP to " + r3 + "\n"
            "End of session...\n");
  EXPECT_EQ(readFile(r2), longName + "\r\n");
  EXPECT_EQ(readFile(r3), "LAST.ZIP !pw\r\n");
  EXPECT_EQ(readFile(f.session.paths.counterPath),
            longName + " 3\r\nLAST.ZIP 3\r\n");
}

// Every failure of the pass: the failure message, then a line naming the
// path and the reason; the error line in the log at level ERROR as well;
// and nothing lost: the received file whole in the inbound or the transfer
// directory, and the pending-request file either as it was or without the
// entries whose files were moved.
TEST(OutPass, EveryFailureNamesItsFileAndReason) {
  using Op = FaultyFileSystem::Op;
  enum Pending { Old, WithoutMoved, None };
  const std::string eio = ": Input/output error\n";
  const std::string notAble = "\nNot able to create a new requestfile. \n";
  const std::string flowFailed =
      "Unable to create the CLO/FLO File: %o00010002.CLO\n";
  struct Row {
    const char* what;
    std::set<Op> ops;
    std::string part;  // the failing path's part, "%i" etc. allowed
    TransferMode mode;
    bool atLoad;
    std::string err, log;
    Pending pending;
    bool received;  // the received file is still in the inbound directory
    bool countersSaved;
  } rows[] = {
      {"counter file cannot be read", {Op::OpenRead}, "QUILLMAR.CNT",
       TransferMode::Move, true,
       "\nError while reading the counterfile\nquillmar: %pQUILLMAR.CNT" + eio,
       "##ERROR!!: Error while reading the counterfile\n", Old, true, false},
      {"pending file missing", {}, "", TransferMode::Move, false,
       "\nUnable to open the temporary file\nquillmar: %pQUILLMAR.TMP: missing "
       "- run \"quillmar IN\" before the session\n",
       "##ERROR: Unable to open temporary File\n", None, true, false},
      {"pending file cannot be opened", {Op::OpenRead}, "QUILLMAR.TMP",
       TransferMode::Move, false,
       "\nUnable to open the temporary file\nquillmar: %pQUILLMAR.TMP" + eio,
       "##ERROR: Unable to open temporary File\n", Old, true, false},
      {"pending file cannot be read", {Op::Read}, "QUILLMAR.TMP",
       TransferMode::Move, false,
       "\nError while reading the temporaryfile\nquillmar: %pQUILLMAR.TMP" + eio,
       "##ERROR!!: Error while reading the temporaryfile\n", Old, true, false},
      {"inbound directory cannot be read", {Op::ListDirectory}, "%i",
       TransferMode::Move, false,
       "\nUnable to read the inbound directory (%i)\nquillmar: %i" + eio,
       "##ERROR!!: Unable to read the inbound directory (%i)\n", Old, true,
       false},
      {"request file cannot be read", {Op::OpenRead}, "00010002.REQ",
       TransferMode::Move, false, notAble + "quillmar: %o00010002.REQ" + eio,
       "##ERROR!!: Unable to open new requestfile :%o00010002.REQ\n",
       WithoutMoved, false, false},
      {"request file cannot be appended to", {Op::OpenAppend}, "00010002.REQ",
       TransferMode::Move, false, notAble + "quillmar: %o00010002.REQ" + eio,
       "##ERROR!!: Unable to open new requestfile :%o00010002.REQ\n",
       WithoutMoved, false, false},
      {"flow file cannot be created", {Op::OpenAppend}, ".CLO",
       TransferMode::Move, false,
       flowFailed + "quillmar: %o00010002.CLO" + eio,
       "##ERROR!!: Unable to create new Clo/Flofile :%o00010002.CLO\n",
       WithoutMoved, false, false},
      {"busy flags cannot be looked for", {Op::ListDirectory}, "%o",
       TransferMode::Move, false,
       "\nUnable to create the busy flag %o00010002.bsy\nquillmar: %o" + eio,
       "##ERROR!!: Unable to create the busy flag %o00010002.bsy\n", Old, true,
       false},
      {"busy flag cannot be created", {Op::Rename}, ".bsy",
       TransferMode::Move, false,
       "\nUnable to create the busy flag %o00010002.bsy\nquillmar: "
       "%o00010002.bsy" + eio,
       "##ERROR!!: Unable to create the busy flag %o00010002.bsy\n", Old, true,
       false},
      {"busy flag cannot be removed", {Op::Remove}, ".bsy", TransferMode::Move,
       false,
       "\nUnable to remove the busy flag %o00010002.bsy\nquillmar: "
       "%o00010002.bsy" + eio,
       "##ERROR!!: Unable to remove the busy flag %o00010002.bsy\n",
       WithoutMoved, false, true},
      {"copy cannot be written", {Op::Write}, "%x", TransferMode::Copy, false,
       "quillmar: %xGOT.ZIP" + eio,
       "##ERROR!!: Unable to copy %iGOT.ZIP to %xGOT.ZIP: %xGOT.ZIP cannot be "
       "written: Input/output error\n",
       Old, true, true},
      {"move cannot be renamed", {Op::Rename}, "%x", TransferMode::Move, false,
       "quillmar: %xGOT.ZIP" + eio,
       "##ERROR!!: Unable to move %iGOT.ZIP to %xGOT.ZIP: %xGOT.ZIP cannot be "
       "written: Input/output error\n",
       Old, true, true},
      {"received file cannot be read", {Op::OpenRead}, "%iGOT.ZIP",
       TransferMode::Copy, false, "quillmar: %iGOT.ZIP" + eio,
       "##ERROR!!: Unable to copy %iGOT.ZIP to %xGOT.ZIP: %iGOT.ZIP cannot be "
       "read: Input/output error\n",
       Old, true, true},
      {"moved files cannot be flushed", {Op::SyncDirectory}, "%x",
       TransferMode::Move, false,
       "\nUnable to flush the directory %x\nquillmar: %x" + eio,
       "##ERROR!!: Unable to flush the directory %x\n", WithoutMoved, false,
       true},
      {"counter file cannot be written", {Op::CreateUnique}, "QUILLMAR.CNT",
       TransferMode::Move, false,
       "\nUnable to write new counterfile\nquillmar: %pQUILLMAR.CNT" + eio,
       "##ERROR!!: Unable to write new counterfile :\n", WithoutMoved, false,
       false},
      {"pending file cannot be rewritten", {Op::CreateUnique}, "QUILLMAR.TMP",
       TransferMode::Move, false,
       "\nUnable to open the temporary file\nquillmar: %pQUILLMAR.TMP" + eio,
       "##ERROR: Unable to update temporary File\n", Old, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FaultyFileSystem fs;
    Walk w(&fs);
    SessionFixture& f = w.f;
    Session& s = f.session;
    auto fill = [&](std::string text) {
      for (const auto& [key, value] :
           {std::pair<std::string, std::string>{"%i", f.in},
            {"%o", f.out},
            {"%p", f.prog},
            {"%x", f.xfer}}) {
        for (std::size_t at = 0;
             (at = text.find(key, at)) != std::string::npos;) {
          text.replace(at, key.size(), value);
          at += value.size();
        }
      }
      return text;
    };
    w.logPath = f.enableLog(LogLevel::ErrorsOnly);
    s.settings.transferMode = row.mode;
    writeFile(s.paths.counterPath, "OLD.ZIP 2\r\n");
    writeFile(f.in + "GOT.ZIP", "received");
    writeFile(f.out + "00010002.REQ", "OTHER.ZIP\r\n");
    const std::string oldPending =
        crlf("##00010002.REQ\nGOT.ZIP\nMISSING.ZIP !pw\n");
    if (row.pending != None) writeFile(s.paths.pendingPath, oldPending);
    fs.failingPathPart = fill(row.part);
    if (row.atLoad) fs.failing = row.ops;
    ASSERT_EQ(loadCounters(s), Result::Ok);
    fs.failing = row.ops;
    EXPECT_EQ(w.run(), Result::Failed);
    fs.failing.clear();

    EXPECT_EQ(f.streams.err, fill(row.err));
    EXPECT_EQ(f.streams.out, "");
    EXPECT_EQ(w.logLines(), fill(row.log) + "End of session...\n");
    EXPECT_EQ(readFile((row.received ? f.in : f.xfer) + "GOT.ZIP"), "received");
    switch (row.pending) {
      case Old:
        EXPECT_EQ(readFile(s.paths.pendingPath), oldPending);
        break;
      case WithoutMoved:
        EXPECT_EQ(readFile(s.paths.pendingPath),
                  crlf("##00010002.REQ\nMISSING.ZIP !pw\n"));
        break;
      case None:
        EXPECT_FALSE(fileExists(s.paths.pendingPath));
        break;
    }
    EXPECT_EQ(readFile(s.paths.counterPath),
              row.countersSaved ? "OLD.ZIP 2\r\nMISSING.ZIP 3\r\n"
                                : "OLD.ZIP 2\r\n");
    EXPECT_EQ(f.console.attribute() >> 4, Black);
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

namespace quillmar::testing {
namespace {

std::size_t positionOf(const std::vector<std::string>& list,
                       const std::string& item) {
  return static_cast<std::size_t>(
      std::find(list.begin(), list.end(), item) - list.begin());
}

// A node whose busy flag stands (the mailer is in session with it, or a
// flag is left over) keeps its block exactly as it is: nothing appended,
// no flow file, no counter step, no transfer; the pass works on the other
// nodes, each under a flag of its own that it removes again, and then
// fails naming every busy node. The wait is shared by the whole run.
TEST(OutPass, BusyNodesAreLeftUntouchedAndReported) {
  FaultyFileSystem fs;
  Walk w(&fs);
  SessionFixture& f = w.f;
  f.session.settings.busyWait = 2;
  f.session.settings.transferMode = TransferMode::Move;
  writeFile(f.session.paths.counterPath, "MISSING.ZIP 2\r\n");
  ASSERT_EQ(loadCounters(f.session), Result::Ok);
  writeFile(f.in + "GOT.ZIP", "received");
  writeFile(f.out + "00010002.REQ", "OTHER.ZIP\r\n");
  writeFile(f.out + "00010002.bsy", "123\n");
  ASSERT_TRUE(f.realFs.setModificationTime(
      f.out + "00010002.bsy", {f.clock.epoch - 2 * 86400 - 300, 0}));
  writeFile(f.out + "00050006.BSY", "456\n");
  const std::string pending =
      "##00010002.REQ\nGOT.ZIP\nMISSING.ZIP !pw\n##00030004.req\nA.ZIP\n"
      "##00050006.REQ\nB.ZIP\n";
  w.pending(pending);

  EXPECT_EQ(w.run(), Result::Failed);
  const std::string busy1 = f.out + "00010002.bsy", busy3 = f.out + "00050006.BSY";
  const std::string tail = ": node busy; its requests stay pending for the next OUT";
  EXPECT_EQ(f.streams.err,
            "quillmar: " + busy1 + tail + "\nquillmar: " + busy1 +
                ": probably stale, 2 days old; remove it if no mailer is in "
                "session with that node\nquillmar: " + busy3 + tail + "\n");
  EXPECT_EQ(w.logLines(),
            "Processing " + f.out + "00010002.REQ\nProcessing " + f.out +
                "00030004.req\nCLO/FLO-File " + f.out +
                "00030004.clo created\nFile not found : Adding A.ZIP to " +
                f.out + "00030004.req\nProcessing " + f.out +
                "00050006.REQ\n##ERROR!!: quillmar: " + busy1 + tail +
                "\n##ERROR!!: quillmar: " + busy3 + tail +
                "\nEnd of session...\n");
  EXPECT_EQ(f.clock.waited, 2000);

  // The busy nodes' files, the received file and the pending list as they
  // were; the counters saved for the node that was worked on.
  EXPECT_EQ(listDir(f.out),
            (std::vector<std::string>{"00010002.REQ", "00010002.bsy",
                                      "00030004.clo", "00030004.req",
                                      "00050006.BSY"}));
  EXPECT_EQ(readFile(f.out + "00010002.REQ"), "OTHER.ZIP\r\n");
  EXPECT_EQ(readFile(busy1), "123\n");
  EXPECT_EQ(readFile(busy3), "456\n");
  EXPECT_EQ(readFile(f.in + "GOT.ZIP"), "received");
  EXPECT_EQ(readFile(f.session.paths.pendingPath), crlf(pending));
  EXPECT_EQ(readFile(f.session.paths.counterPath), "MISSING.ZIP 2\r\nA.ZIP 3\r\n");

  // The node worked on was flagged before its request file was written:
  // the flag is written whole under a name of ours first.
  const std::size_t flag = static_cast<std::size_t>(
      std::find_if(fs.written.begin(), fs.written.end(),
                   [&](const std::string& path) {
                     return path.rfind(f.out + ".quillmar-", 0) == 0;
                   }) -
      fs.written.begin());
  ASSERT_LT(flag, fs.written.size());
  EXPECT_LT(flag, positionOf(fs.written, f.out + "00030004.req"));
}

// A flag that goes away while the pass waits lets the pass go on as if it
// had never stood.
// A node is flagged only to be changed. One whose requests all wait or
// arrived is judged without a flag; one that turns busy between the
// listing and the flag keeps its block exactly as it was, also what the
// pass had judged of it before.
TEST(OutPass, ANodeIsFlaggedOnlyToBeChanged) {
  FaultyFileSystem fs;
  Walk w(&fs);
  SessionFixture& f = w.f;
  f.session.settings.busyWait = 0;
  writeFile(f.session.paths.counterPath, "GOT.ZIP 2\r\nMISSING.ZIP 2\r\n");
  ASSERT_EQ(loadCounters(f.session), Result::Ok);
  writeFile(f.in + "GOT.ZIP", "received");
  writeFile(f.in + "ALSO.ZIP", "received");
  writeFile(f.out + "00010002.REQ", "OTHER.ZIP\r\n");
  writeFile(f.out + "00030004.req", "WAITS.ZIP\r\n");
  // binkd takes 00010002 after the pass listed the directory.
  fs.failing = {FaultyFileSystem::Op::Rename};
  fs.failingPathPart = "00010002.bsy";
  fs.injectedError = EEXIST;
  w.pending("##00010002.REQ\nGOT.ZIP\nMISSING.ZIP\n"
            "##00030004.req\nALSO.ZIP\nWAITS.ZIP\n");

  EXPECT_EQ(w.run(), Result::Failed);
  EXPECT_EQ(f.streams.err, "quillmar: " + f.out +
                               "00010002.bsy: node busy; its requests stay "
                               "pending for the next OUT\n");
  EXPECT_EQ(readFile(f.session.paths.pendingPath),
            crlf("##00010002.REQ\nGOT.ZIP\nMISSING.ZIP\n"
                 "##00030004.req\nWAITS.ZIP\n"));
  EXPECT_EQ(readFile(f.session.paths.counterPath),
            "GOT.ZIP 2\r\nMISSING.ZIP 2\r\n");
  EXPECT_EQ(readFile(f.out + "00010002.REQ"), "OTHER.ZIP\r\n");
  EXPECT_EQ(listDir(f.out),
            (std::vector<std::string>{"00010002.REQ", "00030004.req"}));
  // 00030004 was judged without a flag: none was ever made for it.
  for (const std::string& path : fs.written) {
    EXPECT_EQ(path.find("00030004.bsy"), std::string::npos) << path;
  }
  EXPECT_EQ(std::count_if(fs.written.begin(), fs.written.end(),
                          [&](const std::string& path) {
                            return path.rfind(f.out + ".quillmar-", 0) == 0;
                          }),
            1);
}

// A run stopped after a move left its note; the node is busy at the next
// OUT, so the entry stays and so does the note: the OUT after that takes
// the file as moved instead of asking for it again.
TEST(OutPass, ANoteOfAMoveOutlivesAPassThatFoundItsNodeBusy) {
  Walk w;
  SessionFixture& f = w.f;
  f.session.settings.busyWait = 0;
  f.session.settings.transferMode = TransferMode::Move;
  const std::string journal = moveJournalPath(f.session);
  writeFile(journal, crlf("##00010002.REQ\nGOT.ZIP\n##00030004.req\nDONE.ZIP\n"));
  writeFile(f.out + "00010002.bsy", "123\n");
  w.pending("##00010002.REQ\nGOT.ZIP !pw\nMISSING.ZIP\n##00030004.req\nDONE.ZIP\n");

  EXPECT_EQ(w.run(), Result::Failed);
  EXPECT_EQ(readFile(f.session.paths.pendingPath),
            crlf("##00010002.REQ\nGOT.ZIP !pw\nMISSING.ZIP\n"));
  EXPECT_EQ(readFile(journal), crlf("##00010002.REQ\nGOT.ZIP\n"));

  std::filesystem::remove(f.out + "00010002.bsy");
  f.streams.err.clear();
  EXPECT_EQ(w.run(), Result::Ok) << f.streams.err;
  EXPECT_EQ(readFile(f.session.paths.pendingPath), crlf("##00010002.REQ\nMISSING.ZIP\n"));
  EXPECT_EQ(readFile(f.out + "00010002.REQ"), "MISSING.ZIP\r\n");
  EXPECT_FALSE(fileExists(journal));
}

TEST(OutPass, WaitForABusyNodeEndsWhenItsFlagGoesAway) {
  Walk w;
  SessionFixture& f = w.f;
  writeFile(f.out + "00010002.bsy", "123\n");
  f.clock.onWait = [&](int waited) {
    if (waited == 3000) std::filesystem::remove(f.out + "00010002.bsy");
  };
  w.pending("##00010002.REQ\nA.ZIP\n");
  EXPECT_EQ(w.run(), Result::Ok);
  EXPECT_EQ(f.streams.err, "");
  EXPECT_EQ(f.clock.waited, 3000);
  EXPECT_EQ(listDir(f.out),
            (std::vector<std::string>{"00010002.CLO", "00010002.REQ"}));
  EXPECT_EQ(readFile(f.out + "00010002.REQ"), "A.ZIP\r\n");
}

}  // namespace
}  // namespace quillmar::testing
