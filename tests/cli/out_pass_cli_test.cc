#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"

namespace quillmar::testing {
namespace {

std::string logHeader(const char* pass) {
  return std::string("\nQuillmar V1.15  started on <date> for \n") + pass +
         ":\n";
}

// The mailer's session: it sends the request files and removes them with
// their flow files.
void mailerSession(const Node& node) {
  for (const auto& e : std::filesystem::directory_iterator(node.out)) {
    const std::string ext = e.path().extension().string();
    if (ext.size() == 4 && (ext[1] == 'r' || ext[1] == 'R' ||
                            ext[2] == 'l' || ext[2] == 'L')) {
      std::filesystem::remove(e.path());
    }
  }
}

std::int64_t mtimeSeconds(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim.tv_sec;
}

TEST(OutPassCli, FullCycleRequestsMissingFilesAndMovesReceivedOnes) {
  Node node;
  const std::string log = node.prog + "LOG.TXT";
  node.standardConfig("LOGFILE=" + log +
                      "\nMAXCOUNTER=2\nCLOFILE=CLO\nMOVEFILES=" + node.xfer +
                      "\nNEWDATE=KEEP\n");
  writeFile(node.out + "00010002.REQ", "FILES.ZIP\r\nNEWS.LZH\r\nFILES\r\n");
  writeFile(node.out + "00010003.req", "readme.txt\r\n");

  const RunResult in = node.run({"IN"});
  ASSERT_EQ(in.exitCode, 0) << in.err;
  const std::string pendingAfterIn =
      crlf("##00010002.REQ\nFILES.ZIP\nNEWS.LZH\nFILES\n##00010003.req\n"
           "readme.txt\n");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), pendingAfterIn);

  mailerSession(node);
  writeFile(node.in + "news.lzh", "news of the week");
  PosixFileSystem().setModificationTime(node.in + "news.lzh",
                                        {820454400, 0});

  const RunResult out = node.run({"OUT"});
  EXPECT_EQ(out.exitCode, 0);
  // Without a screen no running count: nothing but the announcement.
  EXPECT_EQ(out.out, node.announcement());
  EXPECT_EQ(out.err, "");

  EXPECT_EQ(listDir(node.out),
            (std::vector<std::string>{"00010002.CLO", "00010002.REQ",
                                      "00010003.clo", "00010003.req"}));
  EXPECT_EQ(readFile(node.out + "00010002.REQ"), "FILES.ZIP\r\n");
  EXPECT_EQ(readFile(node.out + "00010003.req"), "readme.txt\r\n");
  EXPECT_EQ(readFile(node.out + "00010002.CLO"), "\r\n");
  EXPECT_EQ(readFile(node.out + "00010003.clo"), "\r\n");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"),
            "FILES.ZIP 2\r\nreadme.txt 2\r\n");
  // The magic name and the moved file are done with; the rest waits.
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"),
            crlf("##00010002.REQ\nFILES.ZIP\n##00010003.req\nreadme.txt\n"));
  EXPECT_EQ(listDir(node.in), std::vector<std::string>{});
  // The file keeps the name it arrived under.
  EXPECT_EQ(listDir(node.xfer), std::vector<std::string>{"news.lzh"});
  EXPECT_EQ(readFile(node.xfer + "news.lzh"), "news of the week");
  EXPECT_EQ(mtimeSeconds(node.xfer + "news.lzh"), 820454400);

  const std::string o = node.out, i = node.in;
  EXPECT_EQ(maskLogDates(readFile(log)),
            crlf(logHeader("IN-Linking") +
                 "Reading Requestfile :" + o + "00010002.REQ\n"
                 "Reading Requestfile :" + o + "00010003.req\n"
                 "End of session...\n" +
                 logHeader("OUT-Linking") +
                 "Processing " + o + "00010002.REQ\n"
                 "CLO/FLO-File " + o + "00010002.CLO created\n"
                 "File not found : Adding FILES.ZIP to " + o + "00010002.REQ\n"
                 "File " + i + "NEWS.LZH exists - passed\n"
                 "Moved " + i + "news.lzh to " + node.xfer + "news.lzh\n"
                 "FILES is a Magic - passed\n"
                 "Processing " + o + "00010003.req\n"
                 "CLO/FLO-File " + o + "00010003.clo created\n"
                 "File not found : Adding readme.txt to " + o + "00010003.req\n"
                 "End of session...\n"));
}

// Files that merely look like temporary files (a sysop's backup beside
// the counter file, another tool's files in the transfer directory) and a
// temporary file young enough to be another run's are left alone.
TEST(OutPassCli, OtherPeoplesFilesBesideOurFilesStay) {
  Node node;
  node.standardConfig("MAXCOUNTER=3\nMOVEFILES=" + node.xfer + "\n");
  writeFile(node.out + "00010002.REQ", "NODELIST.ZIP\r\nGONE.ZIP\r\n");
  ASSERT_EQ(node.run({"IN"}).exitCode, 0);
  mailerSession(node);
  writeFile(node.in + "NODELIST.ZIP", "new list");
  const std::vector<std::string> prog = {".QUILLMAR.CNT.backup",
                                         ".QUILLMAR.TMP.a1b2c3"};
  const std::vector<std::string> xfer = {
      ".NODELIST.ZIP.oldver", ".NODELIST.ZIP.Xy12Ab", ".quillmar-abcdefghijkl"};
  for (const std::string& n : prog) writeFile(node.prog + n, "theirs");
  for (const std::string& n : xfer) writeFile(node.xfer + n, "theirs");

  const RunResult r = node.run({"OUT"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& n : prog) EXPECT_EQ(readFile(node.prog + n), "theirs") << n;
  for (const std::string& n : xfer) EXPECT_EQ(readFile(node.xfer + n), "theirs") << n;
  EXPECT_EQ(readFile(node.xfer + "NODELIST.ZIP"), "new list");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "GONE.ZIP 3\r\n");
}

// A received file whose name is as long as the file system allows is
// moved like any other.
TEST(OutPassCli, TheLongestNamesAreMoved) {
  Node node;
  node.standardConfig("MOVEFILES=" + node.xfer + "\n");
  const std::string longest = std::string(251, 'N') + ".ZIP";
  const std::string shorter = std::string(244, 's') + ".lzh";
  writeFile(node.out + "00010002.REQ", longest + "\r\n" + shorter + "\r\n");
  ASSERT_EQ(node.run({"IN"}).exitCode, 0);
  mailerSession(node);
  writeFile(node.in + longest, "long");
  writeFile(node.in + shorter, "shorter");
  const RunResult r = node.run({"OUT"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(listDir(node.in), std::vector<std::string>{});
  EXPECT_EQ(readFile(node.xfer + longest), "long");
  EXPECT_EQ(readFile(node.xfer + shorter), "shorter");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), "");
}

// Request lines as mailers write them today, through IN, a session and
// OUT: the file name (the first word) is tracked; whatever follows it
// travels with the line and never reaches the log or the counter file.
TEST(OutPassCli, RequestLinesThroughTheWholeCycle) {
  struct Line {
    std::string text;               // as the request file holds it
    std::vector<std::string> sent;  // what the other node sends
    std::string logged;             // the log lines of OUT for it
  };
  const std::string longName = "LONGFILENAME2024-WEEKLY-NODELIST-SEGMENT.ZIP";
  Node node;
  const std::string o = node.out, i = node.in, x = node.xfer;
  const std::string r = o + "00010002.REQ";
  const std::vector<Line> lines = {
      {"NODELIST.ZIP !secret", {"nodelist.zip"},
       "File " + i + "NODELIST.ZIP exists - passed\nMoved " + i +
           "nodelist.zip to " + x + "nodelist.zip\n"},
      {longName, {longName},
       "File " + i + longName + " exists - passed\nMoved " + i + longName +
           " to " + x + longName + "\n"},
      {"FILES.ZIP +1734000000", {},
       "CLO/FLO-File " + o + "00010002.CLO created\n"
       "File not found : Adding FILES.ZIP to " + r + "\n"},
      {"OLDLIST.ZIP -1734000000", {},
       "File not found : Adding OLDLIST.ZIP to " + r + "\n"},
      {"  \tBLANKS.ZIP", {}, "File not found : Adding BLANKS.ZIP to " + r + "\n"},
      {"NODEDIFF.* !pw2", {"NODEDIFF.A23", "nodediff.a30"},
       "File " + i + "NODEDIFF.* exists - passed (NODEDIFF.A23, nodediff.a30)\n"
       "Moved " + i +
           "NODEDIFF.A23 to " + x + "NODEDIFF.A23\nMoved " + i +
           "nodediff.a30 to " + x + "nodediff.a30\n"},
      {"MISSING.* !pw3", {}, "File not found : Adding MISSING.* to " + r + "\n"},
      {"LIST !pw.x", {}, "LIST is a Magic - passed\n"},
  };
  const std::string log = node.prog + "LOG.TXT";
  node.standardConfig("LOGFILE=" + log + "\nMAXCOUNTER=3\nCLOFILE=CLO\n"
                      "MOVEFILES=" + x + "\n");
  std::string request, pending = "##00010002.REQ\n", missing, outLog;
  for (const Line& line : lines) {
    request += line.text + "\n";
    pending += line.text + "\n";
    if (line.sent.empty() && line.logged.find("Adding") != std::string::npos) {
      missing += line.text + "\n";
    }
    outLog += line.logged;
  }
  writeFile(r, crlf(request));

  ASSERT_EQ(node.run({"IN"}).exitCode, 0);
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), crlf(pending));
  mailerSession(node);
  for (const Line& line : lines) {
    for (const std::string& file : line.sent) {
      writeFile(i + file, "content of " + file);
    }
  }
  writeFile(i + "UNRELATED.ZIP", "not requested");

  const RunResult out = node.run({"OUT"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.err, "");
  // Missing lines are asked for again whole, password and all.
  EXPECT_EQ(readFile(r), crlf(missing));
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"),
            "FILES.ZIP 3\r\nOLDLIST.ZIP 3\r\nBLANKS.ZIP 3\r\nMISSING.* 3\r\n");
  EXPECT_EQ(listDir(i), std::vector<std::string>{"UNRELATED.ZIP"});
  EXPECT_EQ(listDir(x),
            (std::vector<std::string>{longName, "NODEDIFF.A23", "nodediff.a30",
                                      "nodelist.zip"}));
  EXPECT_EQ(readFile(x + "nodelist.zip"), "content of nodelist.zip");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"),
            crlf("##00010002.REQ\nFILES.ZIP +1734000000\n"
                 "OLDLIST.ZIP -1734000000\n  \tBLANKS.ZIP\nMISSING.* !pw3\n"));
  const std::string logText = maskLogDates(readFile(log));
  EXPECT_EQ(logText.substr(logText.rfind("\r\nQuillmar")),
            crlf(logHeader("OUT-Linking") + "Processing " + r + "\n" + outLog +
                 "End of session...\n"));
  for (const char* secret : {"secret", "pw2", "pw3", "!"}) {
    EXPECT_EQ(logText.find(secret), std::string::npos) << secret;
  }

  // The next cycle asks only for what is still missing: nothing received
  // is requested again.
  ASSERT_EQ(node.run({"IN"}).exitCode, 0);
  mailerSession(node);
  EXPECT_EQ(node.run({"OUT"}).exitCode, 0);
  EXPECT_EQ(readFile(r), crlf(missing));
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"),
            "FILES.ZIP 2\r\nOLDLIST.ZIP 2\r\nBLANKS.ZIP 2\r\nMISSING.* 2\r\n");
}

// A pending-request file of an earlier version holds long lines cut into
// pieces: it is read as it is (a piece without a "." is a magic name and
// leaves it), and the next IN pass adds whole lines.
TEST(OutPassCli, PendingFileOfAnEarlierVersionIsReadAsItIs) {
  Node node;
  node.standardConfig("MAXCOUNTER=3\nMOVEFILES=" + node.xfer + "\n");
  writeFile(node.prog + "QUILLMAR.TMP",
            crlf("##00010002.REQ\nNODELIST.ZIP !\nsecret\nLONGFILENAME20\n"
                 "24.ZIP\n"));
  writeFile(node.in + "NODELIST.ZIP", "received");
  const RunResult out = node.run({"OUT"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(readFile(node.xfer + "NODELIST.ZIP"), "received");
  EXPECT_EQ(readFile(node.out + "00010002.REQ"), "24.ZIP\r\n");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"),
            crlf("##00010002.REQ\n24.ZIP\n"));

  writeFile(node.out + "00010002.REQ", "LONGFILENAME2024.ZIP !pw\r\n");
  ASSERT_EQ(node.run({"IN"}).exitCode, 0);
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"),
            crlf("##00010002.REQ\nLONGFILENAME2024.ZIP !pw\n24.ZIP\n"));
}

// An outbound directory configured in other letter case than it stands on
// disk: new request and flow files are made in the directory that exists.
TEST(OutPassCli, NewFilesInAnOutboundOfOtherLetterCase) {
  Node node;
  node.config("INBOUND=" + node.in + "\nOUTBOUND=" + node.dir / "OUT" +
              "\nMAXCOUNTER=3\nCLOFILE=CLO\n");
  writeFile(node.out + "00010002.REQ", "FILES.ZIP !pw\r\n");
  ASSERT_EQ(node.run({"IN"}).exitCode, 0);
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"),
            crlf("##00010002.REQ\nFILES.ZIP !pw\n"));
  mailerSession(node);
  const RunResult out = node.run({"OUT"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(listDir(node.dir.path()),
            (std::vector<std::string>{"in", "out", "prog", "xfer"}));
  EXPECT_EQ(listDir(node.out),
            (std::vector<std::string>{"00010002.CLO", "00010002.REQ"}));
  EXPECT_EQ(readFile(node.out + "00010002.REQ"), "FILES.ZIP !pw\r\n");
}

// A name that never arrives is asked for again MAXCOUNTER times; a name
// that arrives loses its counter.
TEST(OutPassCli, CounterCourseOverSeveralSessions) {
  Node node;
  const std::string log = node.prog + "LOG.TXT";
  node.standardConfig("LOGFILE=" + log + "\nMAXCOUNTER=3\nCLOFILE=FLO\n");
  writeFile(node.out + "00010002.REQ", "FILES.ZIP\r\nLATE.ZIP\r\n");
  struct Run {
    bool lateArrives;
    const char* counters;
    const char* request;  // nullptr: no request file after the run
  } runs[] = {
      {false, "FILES.ZIP 3\r\nLATE.ZIP 3\r\n", "FILES.ZIP\r\nLATE.ZIP\r\n"},
      {true, "FILES.ZIP 2\r\n", "FILES.ZIP\r\n"},
      {false, "FILES.ZIP 1\r\n", "FILES.ZIP\r\n"},
      {false, "", nullptr},
      {false, "", nullptr},  // nothing left to do
  };
  int number = 0;
  for (const Run& run : runs) {
    SCOPED_TRACE(++number);
    ASSERT_EQ(node.run({"IN"}).exitCode, 0);
    mailerSession(node);
    if (run.lateArrives) writeFile(node.in + "late.zip", "late");
    const RunResult out = node.run({"OUT"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), run.counters);
    if (run.request) {
      EXPECT_EQ(readFile(node.out + "00010002.REQ"), run.request);
      EXPECT_EQ(readFile(node.out + "00010002.FLO"), "\r\n");
    } else {
      EXPECT_EQ(listDir(node.out), std::vector<std::string>{});
    }
  }
  const std::string logText = readFile(log);
  std::size_t requests = 0;
  for (std::size_t at = 0;
       (at = logText.find("Adding FILES.ZIP", at)) != std::string::npos; ++at) {
    ++requests;
  }
  EXPECT_EQ(requests, 3u);
  EXPECT_NE(logText.find("FILES.ZIP is at end of counter - passed\r\n"),
            std::string::npos);
  EXPECT_NE(logText.find("OUT-Linking:\r\nNothing to do!\r\nEnd of session"),
            std::string::npos);
}

TEST(OutPassCli, EndlessCounterNeverWritesTheCounterFile) {
  Node node;
  node.standardConfig();
  writeFile(node.prog + "QUILLMAR.CNT", "FILES.ZIP 1\r\n");
  writeFile(node.out + "00010002.REQ", "FILES.ZIP\r\n");
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(node.run({"IN"}).exitCode, 0);
    mailerSession(node);
    const RunResult out = node.run({"OUT"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.out, node.announcement());
    EXPECT_EQ(readFile(node.out + "00010002.REQ"), "FILES.ZIP\r\n");
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "FILES.ZIP 1\r\n");
    EXPECT_EQ(listDir(node.out), std::vector<std::string>{"00010002.REQ"});
  }
}

// Each failure of a node, with what stays on disk: the counts of the
// requests really made, every received file, and a pending-request file
// from which only the entries of moved files are gone.
TEST(OutPassCli, FailuresEndTheRunAndKeepTheFiles) {
  struct Row {
    const char* what;
    const char* pending;
    const char* blockedOutbound;  // made a directory in the outbound dir
    std::string err;    // with OUT for the outbound directory
    std::string log;    // with OUT for the outbound directory
    const char* request;  // 00010002.REQ afterwards, nullptr: none
    const char* counters = "OLD.ZIP 2\r\n";
  } rows[] = {
      {"request file is a directory", "##00010002.REQ\nA.ZIP\n", "00010002.REQ",
       "\nNot able to create a new requestfile. \n"
       "quillmar: OUT00010002.REQ: Is a directory\n",
       "##ERROR!!: Unable to open new requestfile :OUT00010002.REQ\n", nullptr},
      {"header names a path", "##00010002.REQ\nA.ZIP\n##../EVIL.REQ\nB.ZIP\n",
       nullptr,
       "\nNot able to create a new requestfile. \n"
       "quillmar: OUT../EVIL.REQ: not a file name in the outbound directory\n",
       "##ERROR!!: Unable to open new requestfile :OUT../EVIL.REQ\n",
       "A.ZIP\r\n", "OLD.ZIP 2\r\nA.ZIP 3\r\n"},
      {"flow file is a directory", "##00010002.REQ\nA.ZIP\n", "00010002.CLO",
       "Unable to create the CLO/FLO File: OUT00010002.CLO\n"
       "quillmar: OUT00010002.CLO: Is a directory\n",
       "##ERROR!!: Unable to create new Clo/Flofile :OUT00010002.CLO\n",
       "A.ZIP\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Node node;
    const std::string log = node.prog + "LOG.TXT";
    node.standardConfig("LOGFILE=" + log +
                        "\nLOGLEVEL=ERROR\nMAXCOUNTER=3\nCLOFILE=CLO\n"
                        "MOVEFILES=" + node.xfer + "\n");
    const std::string counters = node.prog + "QUILLMAR.CNT";
    writeFile(counters, "OLD.ZIP 2\r\n");
    writeFile(node.in + "GOT.ZIP", "received");
    writeFile(node.prog + "QUILLMAR.TMP",
              crlf(std::string(row.pending).insert(15, "GOT.ZIP\n")));
    if (row.blockedOutbound) makeDir(node.out + row.blockedOutbound);
    writeFile(node.dir / "EVIL.REQ", "B.ZIP\r\n");

    const RunResult r = node.run({"OUT"});
    EXPECT_EQ(r.exitCode, 100);
    auto withOut = [&](std::string text) {
      for (std::size_t at = 0; (at = text.find("OUT", at)) != std::string::npos;) {
        text.replace(at, 3, node.out);
        at += node.out.size();
      }
      return text;
    };
    EXPECT_EQ(r.err, withOut(row.err));
    EXPECT_EQ(readFile(log), crlf(withOut(row.log) + "End of session...\n"));
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), crlf(row.pending));
    EXPECT_EQ(readFile(counters), row.counters);
    EXPECT_EQ(readFile(node.xfer + "GOT.ZIP"), "received");
    EXPECT_EQ(readFile(node.dir / "EVIL.REQ"), "B.ZIP\r\n");
    if (row.request) {
      EXPECT_EQ(readFile(node.out + "00010002.REQ"), row.request);
    }
  }
}

TEST(OutPassCli, PendingFileOrLogThatCannotBeOpenedFails) {
  struct Row {
    const char* what;
    bool pendingExists;
    const char* level;
    bool logUnwritable;
    std::string err;  // "LOG" stands for the log's path, "TMP" for
                      // the pending-request file's
    const char* log;  // nullptr: no log file
  } rows[] = {
      {"pending file missing", false, "ERROR", false,
       "\nUnable to open the temporary file\n"
       "quillmar: TMP: missing - run \"quillmar IN\" before the session\n",
       "##ERROR: Unable to open temporary File\r\nEnd of session...\r\n"},
      {"pending file missing, level All", false, "ALL", false,
       "\nUnable to open the temporary file\n"
       "quillmar: TMP: missing - run \"quillmar IN\" before the session\n",
       "##ERROR: Unable to open temporary File\r\nEnd of session...\r\n"},
      {"log cannot be opened", true, "ALL", true,
       "\nUnable to open/create the logfile\n"
       "quillmar: LOG: No such file or directory\n",
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Node node;
    const std::string log =
        row.logUnwritable ? node.dir / "missing/LOG.TXT" : node.prog + "LOG.TXT";
    node.standardConfig("LOGFILE=" + log + "\nLOGLEVEL=" + row.level +
                        "\nMAXCOUNTER=3\n");
    writeFile(node.prog + "QUILLMAR.CNT", "OLD.ZIP 2\r\n");
    if (row.pendingExists) {
      writeFile(node.prog + "QUILLMAR.TMP", crlf("##00010002.REQ\nA.ZIP\n"));
    }
    const RunResult r = node.run({"OUT"});
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.out, node.announcement());
    std::string err = row.err;
    const std::size_t at = err.find("quillmar: ") + 10;
    err.replace(at, 3, row.logUnwritable ? log : node.prog + "QUILLMAR.TMP");
    if (row.logUnwritable) {
      err = "quillmar: warning: directory of the log file " + node.dir /
            "missing/: cannot be written: No such file or directory\n" + err;
    }
    EXPECT_EQ(r.err, err);
    if (row.log) {
      EXPECT_EQ(readFile(log), row.log);
    } else {
      EXPECT_FALSE(fileExists(log));
    }
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "OLD.ZIP 2\r\n");
    EXPECT_EQ(listDir(node.out), std::vector<std::string>{});
  }
}

// A received file that cannot be moved stays where it is, with its entry:
// the pass finishes its work, fails, and the next pass moves the file. The
// log names the step that failed and why: the destination cannot be
// written (a directory stands under the name), or the received file cannot
// be deleted (an inbound the program may not write); either way the file
// is in one place only.
TEST(OutPassCli, FailedTransferFailsThePassAndTheNextOneMovesTheFile) {
  for (bool inboundClosed : {false, true}) {
    SCOPED_TRACE(inboundClosed);
    Node node;
    const std::string log = node.prog + "LOG.TXT";
    node.standardConfig("LOGFILE=" + log + "\nMAXCOUNTER=3\nMOVEFILES=" +
                        node.xfer + "\n");
    if (!inboundClosed) makeDir(node.xfer + "got.zip");
    writeFile(node.in + "got.zip", "received");
    writeFile(node.prog + "QUILLMAR.TMP",
              crlf("##00010002.REQ\nGOT.ZIP\nMISSING.ZIP\n"));
    if (inboundClosed) ::chmod(node.in.c_str(), 0555);
    const RunResult r =
        inboundClosed ? node.runUnprivileged({"OUT"}) : node.run({"OUT"});
    if (inboundClosed) ::chmod(node.in.c_str(), 0755);
    const std::string i = node.in, x = node.xfer;
    const std::string failed =
        inboundClosed ? x + "got.zip: " + i + "got.zip cannot be deleted: "
                            "Permission denied"
                      : x + "got.zip: " + x + "got.zip cannot be written: "
                            "Is a directory";
    EXPECT_EQ(r.exitCode, 100);
    // An inbound that cannot be written is also warned about at the start.
    const std::string warning =
        inboundClosed ? "inbound directory " + i +
                            ": cannot be written: Permission denied"
                      : "";
    EXPECT_EQ(r.err, inboundClosed
                         ? "quillmar: warning: " + warning + "\n" +
                               "quillmar: " + i + "got.zip: Permission denied\n"
                         : "quillmar: " + x + "got.zip: Is a directory\n");
    EXPECT_EQ(readFile(node.in + "got.zip"), "received");
    EXPECT_EQ(listDir(node.xfer), inboundClosed ? std::vector<std::string>{}
                                                : std::vector<std::string>{"got.zip"});
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"),
              crlf("##00010002.REQ\nGOT.ZIP\nMISSING.ZIP\n"));
    // The rest of the walk was done and saved.
    EXPECT_EQ(readFile(node.out + "00010002.REQ"), "MISSING.ZIP\r\n");
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "MISSING.ZIP 3\r\n");
    const std::string logText = maskLogDates(readFile(log));
    EXPECT_EQ(logText,
              crlf(logHeader("OUT-Linking") +
                   (inboundClosed ? "##WARNING: " + warning + "\n" : "") +
                   "Processing " + node.out +
                   "00010002.REQ\nFile " + i + "GOT.ZIP exists - passed\n"
                   "##ERROR!!: Unable to move " + i + "got.zip to " + failed +
                   "\nFile not found : Adding MISSING.ZIP to " + node.out +
                   "00010002.REQ\nEnd of session...\n"));

    std::filesystem::remove(node.xfer + "got.zip");
    // The unprivileged run left its working files; the next run is root's,
    // which refuses files of another user: give them back first.
    if (inboundClosed && ::geteuid() == 0) {
      for (const auto& e : std::filesystem::directory_iterator(node.prog)) {
        ASSERT_EQ(::lchown(e.path().c_str(), 0, 0), 0) << e.path();
      }
    }
    const RunResult again = node.run({"OUT"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(readFile(node.xfer + "got.zip"), "received");
    EXPECT_EQ(listDir(node.in), std::vector<std::string>{});
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"),
              crlf("##00010002.REQ\nMISSING.ZIP\n"));
    EXPECT_EQ(readFile(node.out + "00010002.REQ"), "MISSING.ZIP\r\n");
  }
}

// A received file that could not be passed on stays pending across the
// IN runs before the next session, although the mailer has deleted its
// request file: the first OUT after the cause is gone passes it on, and
// from then on it is owed nothing. The name the mailer sent again stays
// until OUT judges its answer.
TEST(OutPassCli, ArrivedFileNotPassedOnIsCarriedOverByInUntilItIs) {
  for (const char* key : {"MOVEFILES", "COPYFILES"}) {
    SCOPED_TRACE(key);
    const bool move = std::string(key) == "MOVEFILES";
    Node node;
    node.standardConfig(std::string(key) + "=" + node.xfer + "\n");
    const std::string pending = node.prog + "QUILLMAR.TMP";
    writeFile(node.out + "00010002.req", "FOO.ZIP\r\nBAR.ZIP\r\n");
    ASSERT_EQ(node.run({"IN"}).exitCode, 0);
    mailerSession(node);
    writeFile(node.in + "foo.zip", "received");
    makeDir(node.xfer + "foo.zip");  // in the way of the transfer

    const RunResult failed = node.run({"OUT"});
    EXPECT_EQ(failed.exitCode, 100);
    EXPECT_EQ(failed.err.rfind("quillmar: " + node.xfer + "foo.zip: ", 0), 0u)
        << failed.err;
    EXPECT_EQ(readFile(node.out + "00010002.req"), "BAR.ZIP\r\n");

    // Each IN keeps it under its request file's header, once.
    for (int run = 0; run < 2; ++run) {
      const RunResult in = node.run({"IN"});
      EXPECT_EQ(in.exitCode, 0);
      EXPECT_EQ(in.err, "");
      EXPECT_EQ(readFile(pending), crlf("##00010002.req\nBAR.ZIP\nFOO.ZIP\n"));
    }

    std::filesystem::remove(node.xfer + "foo.zip");
    const RunResult fixed = node.run({"OUT"});
    EXPECT_EQ(fixed.exitCode, 0);
    EXPECT_EQ(fixed.err, "");
    EXPECT_EQ(readFile(node.xfer + "foo.zip"), "received");
    EXPECT_EQ(fileExists(node.in + "foo.zip"), !move);
    EXPECT_EQ(readFile(pending), crlf("##00010002.req\nBAR.ZIP\n"));

    // Passed on, it is no longer carried, though a copy's source stays.
    mailerSession(node);
    ASSERT_EQ(node.run({"IN"}).exitCode, 0);
    EXPECT_EQ(readFile(pending), crlf("##00010002.req\nBAR.ZIP\n"));
  }
}

// A link in the inbound (a symbolic one to a private file, or a second
// name of a request file with its passwords) that answers a pending name
// is never passed on into the file area: it is reported and stays.
TEST(OutPassCli, ALinkInTheInboundIsNeverPassedOn) {
  for (const char* key : {"MOVEFILES", "COPYFILES"}) {
    SCOPED_TRACE(key);
    Node node;
    node.standardConfig(std::string(key) + "=" + node.xfer + "\n");
    writeFile(node.dir / "private", "secret");
    writeFile(node.out + "00010003.REQ", "SECRET.ZIP !hunter2\r\n");
    ASSERT_EQ(::symlink((node.dir / "private").c_str(),
                        (node.in + "PRIVATE.ZIP").c_str()),
              0);
    ASSERT_EQ(::link((node.out + "00010003.REQ").c_str(),
                     (node.in + "SHARED.ZIP").c_str()),
              0);
    writeFile(node.prog + "QUILLMAR.TMP",
              crlf("##00010002.REQ\nPRIVATE.ZIP\nSHARED.ZIP\n"));
    const RunResult r = node.run({"OUT"});
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_NE(r.err.find("quillmar: " + node.in +
                         "PRIVATE.ZIP: a symbolic link, never passed on\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("quillmar: " + node.in +
                         "SHARED.ZIP: a file with more than one name, never "
                         "passed on\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(listDir(node.xfer), std::vector<std::string>{});
    EXPECT_EQ(listDir(node.in),
              (std::vector<std::string>{"PRIVATE.ZIP", "SHARED.ZIP"}));
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"),
              crlf("##00010002.REQ\nPRIVATE.ZIP\nSHARED.ZIP\n"));
  }
}

// A drop box (a transfer directory others may write but not read) takes
// moved files: a rename is safe without the directory's flush. A copy
// that cannot be made durable fails, and its source stays.
TEST(OutPassCli, ADropBoxTakesMovedFiles) {
  for (const char* key : {"MOVEFILES", "COPYFILES"}) {
    SCOPED_TRACE(key);
    const bool move = std::string(key) == "MOVEFILES";
    Node node;
    node.standardConfig(std::string(key) + "=" + node.xfer + "\n");
    writeFile(node.in + "GOT.ZIP", "received");
    writeFile(node.prog + "QUILLMAR.TMP", crlf("##00010002.REQ\nGOT.ZIP\n"));
    ::chmod(node.xfer.c_str(), 0333);
    const RunResult r = node.runUnprivileged({"OUT"});
    ::chmod(node.xfer.c_str(), 0755);
    EXPECT_EQ(r.exitCode, move ? 0 : 100) << r.err;
    EXPECT_EQ(readFile(node.xfer + "GOT.ZIP"), "received");
    EXPECT_EQ(fileExists(node.in + "GOT.ZIP"), !move);
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"),
              move ? "" : crlf("##00010002.REQ\nGOT.ZIP\n"));
  }
}

TEST(OutPassCli, TransferDirectoryEqualToInboundLeavesFilesAlone) {
  Node node;
  node.standardConfig("COPYFILES=" + node.in + "\n");
  writeFile(node.in + "GOT.ZIP", "received");
  writeFile(node.prog + "QUILLMAR.TMP", crlf("##00010002.REQ\nGOT.ZIP\n"));
  const RunResult r = node.run({"OUT"});
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.err.rfind("quillmar: " + node.in + "GOT.ZIP: ", 0), 0u) << r.err;
  EXPECT_EQ(readFile(node.in + "GOT.ZIP"), "received");
}

// What cannot be read is a failure, never taken for "not there": no name
// is requested again, no counter lost, nothing appended.
TEST(OutPassCli, UnreadableFilesAndDirectoriesAreFailures) {
  struct Row {
    const char* what;
    const char* closed;  // relative to the node, made unreadable
    std::string err;     // "%" stands for the closed path
    std::string log;
  } rows[] = {
      {"inbound directory", "in",
       "\nUnable to read the inbound directory (%/)\n"
       "quillmar: %/: Permission denied\n",
       "##ERROR!!: Unable to read the inbound directory (%/)\n"},
      {"request file", "out/00010002.REQ",
       "\nNot able to create a new requestfile. \n"
       "quillmar: %: Permission denied\n",
       "##ERROR!!: Unable to open new requestfile :%\n"},
      {"counter file", "prog/QUILLMAR.CNT",
       "\nError while reading the counterfile\n"
       "quillmar: %: Permission denied\n",
       "##ERROR!!: Error while reading the counterfile\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Node node;
    const std::string log = node.prog + "LOG.TXT";
    node.standardConfig("LOGFILE=" + log + "\nLOGLEVEL=ERROR\nMAXCOUNTER=3\n");
    writeFile(node.prog + "QUILLMAR.CNT", "MISSING.ZIP 2\r\n");
    writeFile(node.out + "00010002.REQ", "OTHER.ZIP\r\n");
    const std::string pending = crlf("##00010002.REQ\nMISSING.ZIP\n");
    writeFile(node.prog + "QUILLMAR.TMP", pending);
    const std::string closed = node.dir / row.closed;
    ::chmod(closed.c_str(), 0);
    const RunResult r = node.runUnprivileged({"OUT"});
    ::chmod(closed.c_str(), 0755);
    auto fill = [&](std::string text) {
      for (std::size_t at = 0; (at = text.find('%', at)) != std::string::npos;) {
        text.replace(at, 1, closed);
        at += closed.size();
      }
      return text;
    };
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.err, fill(row.err));
    EXPECT_EQ(readFile(log), crlf(fill(row.log) + "End of session...\n"));
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "MISSING.ZIP 2\r\n");
    EXPECT_EQ(readFile(node.out + "00010002.REQ"), "OTHER.ZIP\r\n");
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), pending);
    EXPECT_EQ(listDir(node.out), std::vector<std::string>{"00010002.REQ"});
  }
}

TEST(OutPassCli, UnwritableOutboundDirectoryFails) {
  Node node;
  node.standardConfig("MAXCOUNTER=3\n");
  writeFile(node.prog + "QUILLMAR.TMP", crlf("##00010002.REQ\nA.ZIP\n"));
  ::chmod(node.out.c_str(), 0555);
  const RunResult r = node.runUnprivileged({"OUT"});
  ::chmod(node.out.c_str(), 0755);
  EXPECT_EQ(r.exitCode, 100);
  // The node's busy flag comes first: nothing of the node is touched
  // without it.
  EXPECT_EQ(r.err, "quillmar: warning: outbound directory " + node.out +
                       ": cannot be written: Permission denied\n"
                       "\nUnable to create the busy flag " + node.out +
                       "00010002.bsy\nquillmar: " + node.out +
                       "00010002.bsy: Permission denied\n");
  // Nothing was counted; the counters are saved all the same.
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "");
}

}  // namespace
}  // namespace quillmar::testing
