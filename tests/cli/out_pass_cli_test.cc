#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"

namespace quillmar::testing {
namespace {

// What PendingList::load prints on standard output while it reads
// `entries` entries: the count after every read, the last one repeated by
// the read that meets the end of the file.
std::string runningCount(int entries) {
  std::string out;
  for (int i = 1; i <= entries; ++i) out += std::to_string(i);
  return out + std::to_string(entries);
}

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
  EXPECT_EQ(out.out, node.announcement() + runningCount(5));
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
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"),
            crlf("##00010002.REQ\nFILES.ZIP\nFILES\n##00010003.req\n"
                 "readme.txt\n"));
  EXPECT_EQ(listDir(node.in), std::vector<std::string>{});
  EXPECT_EQ(listDir(node.xfer), std::vector<std::string>{"NEWS.LZH"});
  EXPECT_EQ(readFile(node.xfer + "NEWS.LZH"), "news of the week");
  EXPECT_EQ(mtimeSeconds(node.xfer + "NEWS.LZH"), 820454400);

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
                 "FILES is a Magic - passed\n"
                 "Processing " + o + "00010003.req\n"
                 "CLO/FLO-File " + o + "00010003.clo created\n"
                 "File not found : Adding readme.txt to " + o + "00010003.req\n"
                 "End of session...\n"));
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
    EXPECT_EQ(out.out, node.announcement() + runningCount(1));
    EXPECT_EQ(readFile(node.out + "00010002.REQ"), "FILES.ZIP\r\n");
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "FILES.ZIP 1\r\n");
    EXPECT_EQ(listDir(node.out), std::vector<std::string>{"00010002.REQ"});
  }
}

// Each failure of the pass, with what stays on disk: the counter file and
// the pending-request file of before the pass, every received file.
TEST(OutPassCli, FailuresEndTheRunAndKeepTheFiles) {
  struct Row {
    const char* what;
    const char* pending;
    const char* blockedOutbound;  // made a directory in the outbound dir
    bool blockCounterFile;
    std::string err;    // with OUT for the outbound directory
    std::string log;    // with OUT for the outbound directory
    const char* request;  // 00010002.REQ afterwards, nullptr: none
  } rows[] = {
      {"request file is a directory", "##00010002.REQ\nA.ZIP\n", "00010002.REQ",
       false, "\nNot able to create a new requestfile. \n",
       "##ERROR!!: Unable to open new requestfile :OUT00010002.REQ\n", nullptr},
      {"header names a path", "##00010002.REQ\nA.ZIP\n##../EVIL.REQ\nB.ZIP\n",
       nullptr, false, "\nNot able to create a new requestfile. \n",
       "##ERROR!!: Unable to open new requestfile :OUT../EVIL.REQ\n",
       "A.ZIP\r\n"},
      {"flow file is a directory", "##00010002.REQ\nA.ZIP\n", "00010002.CLO",
       false, "Unable to create the CLO/FLO File: OUT00010002.CLO\n",
       "##ERROR!!: Unable to create new Clo/Flofile :OUT00010002.CLO\n",
       "A.ZIP\r\n"},
      {"counter file cannot be replaced", "##00010002.REQ\nA.ZIP\n", nullptr,
       true, "\nUnable to write new counterfile\n",
       "##ERROR!!: Unable to write new counterfile :\n", "A.ZIP\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Node node;
    const std::string log = node.prog + "LOG.TXT";
    node.standardConfig("LOGFILE=" + log +
                        "\nLOGLEVEL=ERROR\nMAXCOUNTER=3\nCLOFILE=CLO\n"
                        "MOVEFILES=" + node.xfer + "\n");
    const std::string counters = node.prog + "QUILLMAR.CNT";
    if (row.blockCounterFile) {
      makeDir(counters);
    } else {
      writeFile(counters, "OLD.ZIP 2\r\n");
    }
    writeFile(node.in + "GOT.ZIP", "received");
    const std::string pending =
        crlf(std::string(row.pending).insert(15, "GOT.ZIP\n"));
    writeFile(node.prog + "QUILLMAR.TMP", pending);
    if (row.blockedOutbound) makeDir(node.out + row.blockedOutbound);
    writeFile(node.dir / "EVIL.REQ", "B.ZIP\r\n");

    const RunResult r = node.run({"OUT"});
    EXPECT_EQ(r.exitCode, 100);
    auto withOut = [&](std::string text) {
      const std::size_t at = text.find("OUT");
      if (at != std::string::npos) text.replace(at, 3, node.out);
      return text;
    };
    EXPECT_EQ(r.err, withOut(row.err));
    EXPECT_EQ(readFile(log), crlf(withOut(row.log) + "End of session...\n"));
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), pending);
    if (!row.blockCounterFile) {
      EXPECT_EQ(readFile(counters), "OLD.ZIP 2\r\n");
    }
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
    const char* err;
    const char* log;  // nullptr: no log file
  } rows[] = {
      {"pending file missing", false, "ERROR", false,
       "\nUnable to open the temporary file\n",
       "##ERROR: Unable to open temporary File\r\nEnd of session...\r\n"},
      {"pending file missing, level All", false, "ALL", false,
       "\nUnable to open the temporary file\n",
       "##ERROR: Unable to open temporary File\r\nEnd of session...\r\n"},
      {"log cannot be opened", true, "ALL", true,
       "\nUnable to open/create the logfile\n", nullptr},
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
    EXPECT_EQ(r.err, row.err);
    if (row.log) {
      EXPECT_EQ(readFile(log), row.log);
    } else {
      EXPECT_FALSE(fileExists(log));
    }
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "OLD.ZIP 2\r\n");
    EXPECT_EQ(listDir(node.out), std::vector<std::string>{});
  }
}

TEST(OutPassCli, BlockedTransferKeepsTheReceivedFile) {
  Node node;
  node.standardConfig("MOVEFILES=" + node.xfer + "\n");
  makeDir(node.xfer + "GOT.ZIP");
  writeFile(node.in + "got.zip", "received");
  writeFile(node.prog + "QUILLMAR.TMP", crlf("##00010002.REQ\nGOT.ZIP\n"));
  const RunResult r = node.run({"OUT"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(node.in + "got.zip"), "received");
  // The entry leaves the pending-request file all the same.
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), crlf("##00010002.REQ\n"));
}

TEST(OutPassCli, TransferDirectoryEqualToInboundLeavesFilesAlone) {
  Node node;
  node.standardConfig("COPYFILES=" + node.in + "\n");
  writeFile(node.in + "GOT.ZIP", "received");
  writeFile(node.prog + "QUILLMAR.TMP", crlf("##00010002.REQ\nGOT.ZIP\n"));
  const RunResult r = node.run({"OUT"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(readFile(node.in + "GOT.ZIP"), "received");
}

TEST(OutPassCli, UnwritableOutboundDirectoryFails) {
  Node node;
  node.standardConfig("MAXCOUNTER=3\n");
  writeFile(node.prog + "QUILLMAR.TMP", crlf("##00010002.REQ\nA.ZIP\n"));
  ::chmod(node.out.c_str(), 0555);
  const RunResult r = node.runUnprivileged({"OUT"});
  ::chmod(node.out.c_str(), 0755);
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.err, "\nNot able to create a new requestfile. \n");
  EXPECT_FALSE(fileExists(node.prog + "QUILLMAR.CNT"));
}

}  // namespace
}  // namespace quillmar::testing
