#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace quillmar::testing {
namespace {

const std::string kLogHeader =
    "\r\nQuillmar V1.15  started on <date> for \r\nIN-Linking:\r\n";

const std::string kCounterFile =
    "FILES.ZIP 3\r\nFILES.LST 2\r\nNODELIST.A23 1\r\nGONE.ZIP 5\r\nZERO 0\r\n"
    "AB 1\r\n";

// An outbound directory as a mailer leaves it, with some bad bytes mixed
// in, and the pending-request file that the IN pass makes of it.
void layOutOutbound(const Node& node) {
  writeFile(node.out + "00010002.REQ",
            "FILES.ZIP\r\nABCDEFGHIJ.ZIP\r\nNODELIST.A23 !pw\r\n");
  writeFile(node.out + "0002000a.req", "files.lst\nx");
  std::string junk = "A\rB\r\n";
  junk += std::string("N\0L\r\n", 5);
  junk += std::string(40, 'L') + "\r\n";
  junk += "%s%d\xff\r\n";
  junk += "END\x1a" "AFTER\r\n";
  writeFile(node.out + "0003.req", junk);
  // None of these is a request file.
  writeFile(node.out + ".0004.req", "HIDDEN\r\n");
  makeDir(node.out + "dir.req");
  writeFile(node.out + "00010002.CLO", "\r\n");
  writeFile(node.out + "readme.txt", "X\r\n");
  // A fifo would block a reader forever.
  ::mkfifo((node.out + "pipe.req").c_str(), 0600);
}

std::string expectedPending() {
  return crlf("##00010002.REQ\nFILES.ZIP\nABCDEFGHIJ.ZIP\nNODELIST.A23 !pw\n"
              "##0002000a.req\nfiles.lst\nx\n"
              "##0003.req\nAB\n" +
              std::string("N\0L\n", 4) + std::string(40, 'L') + "\n" +
              "%s%d\xff\nEND\n");
}

struct Variant {
  const char* name;
  std::string logLevel;  // "" for no log
  bool autoReorg;
};

TEST(InPassCli, CollectsRequestFilesAtEachLogLevelWithAndWithoutReorg) {
  const std::vector<Variant> variants = {
      {"no log, no reorg", "", false},
      {"level ALL, no reorg", "ALL", false},
      {"level ALL, reorg", "ALL", true},
      {"level ERROR, reorg", "ERROR", true},
      {"level ERROR, no reorg", "ERROR", false},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    Node node;
    const std::string logPath = node.prog + "QUILLMAR.LOG";
    std::string extra;
    if (!v.logLevel.empty()) {
      extra += "LOGFILE=" + logPath + "\nLOGLEVEL=" + v.logLevel + "\n";
    }
    if (v.autoReorg) extra += "AUTOREORG=on\n";
    node.standardConfig(extra);
    layOutOutbound(node);
    writeFile(node.prog + "QUILLMAR.CNT", kCounterFile);

    const RunResult r = node.run({"in"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, node.announcement());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), expectedPending());
    // FILES.LST is pending as files.lst; NODELIST.A23 is the file name of
    // a line that carries a password; ZERO was at 0 already and still
    // counts as cleaned.
    EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"),
              v.autoReorg
                  ? "FILES.ZIP 3\r\nFILES.LST 2\r\nNODELIST.A23 1\r\nAB 1\r\n"
                  : kCounterFile);
    if (v.logLevel == "ALL") {
      std::string lines;
      for (const char* name : {"00010002.REQ", "0002000a.req", "0003.req"}) {
        lines += "Reading Requestfile :" + node.out + name + "\n";
      }
      if (v.autoReorg) {
        for (int i = 0; i < 2; ++i) lines += "Counterfile cleaned...\n";
      }
      EXPECT_EQ(maskLogDates(readFile(logPath)),
                kLogHeader + crlf(lines + "End of session...\n"));
    } else {
      EXPECT_FALSE(fileExists(logPath));
    }
    // Nothing else appears in the program directory but the run's lock.
    std::vector<std::string> expected = {"QUILLMAR.CFG", "QUILLMAR.CNT",
                                         "QUILLMAR.LCK", "QUILLMAR.TMP",
                                         "quillmar"};
    if (v.logLevel == "ALL") expected.insert(expected.begin() + 3, "QUILLMAR.LOG");
    EXPECT_EQ(listDir(node.prog), expected);
  }
}

// The mailer sent every request file: what they asked for is still owed
// a judgement and stays, with its counter; every other row goes.
TEST(InPassCli, RunWithoutRequestFilesKeepsWhatIsOwedAndCleansEveryOtherRow) {
  Node node;
  node.standardConfig("AUTOREORG=ON\nLOGFILE=" + node.prog + "Q.LOG\n");
  writeFile(node.prog + "QUILLMAR.TMP", "##OLD.REQ\r\nOLD.ZIP\r\n");
  writeFile(node.prog + "QUILLMAR.CNT", "A 2\r\nOLD.ZIP 3\r\nB 3\r\n");
  const RunResult r = node.run({"IN"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), "##OLD.REQ\r\nOLD.ZIP\r\n");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "OLD.ZIP 3\r\n");
  EXPECT_EQ(maskLogDates(readFile(node.prog + "Q.LOG")),
            kLogHeader + crlf("Counterfile cleaned...\nCounterfile cleaned...\n"
                              "End of session...\n"));

  // Without a counter file an empty one is created.
  ::unlink((node.prog + "QUILLMAR.CNT").c_str());
  EXPECT_EQ(node.run({"IN"}).exitCode, 0);
  EXPECT_TRUE(fileExists(node.prog + "QUILLMAR.CNT"));
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "");
}

TEST(InPassCli, UnreadableRequestFileStopsThePass) {
  Node node;
  node.standardConfig("AUTOREORG=ON\nLOGFILE=" + node.prog +
                      "Q.LOG\nLOGLEVEL=error\n");
  writeFile(node.out + "00010001.REQ", "A.ZIP\r\n");
  writeFile(node.out + "00010002.REQ", "B.ZIP\r\n");
  writeFile(node.out + "00010003.REQ", "C.ZIP\r\n");
  ::chmod((node.out + "00010002.REQ").c_str(), 0);
  writeFile(node.prog + "QUILLMAR.CNT", "OLD 2\r\n");
  writeFile(node.prog + "QUILLMAR.TMP", "##OLD.REQ\r\n");
  const RunResult r = node.runUnprivileged({"IN"});
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.out, node.announcement());
  EXPECT_EQ(r.err, "\nUnable to open the requestfile (" + node.out +
                       "00010002.REQ)\nquillmar: " + node.out +
                       "00010002.REQ: Permission denied\n");
  EXPECT_EQ(readFile(node.prog + "Q.LOG"),
            crlf("##ERROR!!: Unable to open requestfile :" + node.out +
                 "00010002.REQ\nEnd of session...\n"));
  // Not one block of a failed pass is kept.
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), "##OLD.REQ\r\n");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "OLD 2\r\n");
}

TEST(InPassCli, RequestFileWhoseReadFailsStopsThePass) {
  // A "file" that opens but cannot be read, for any user: the memory of
  // the reading process itself, at address 0.
  Node node;
  node.standardConfig("LOGFILE=" + node.prog + "Q.LOG\n");
  writeFile(node.out + "00010001.REQ", "A.ZIP\r\n");
  ASSERT_EQ(::symlink("/proc/self/mem", (node.out + "00010002.REQ").c_str()), 0);
  const RunResult r = node.run({"IN"});
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.err, "\nUnable to open the requestfile (" + node.out +
                       "00010002.REQ)\nquillmar: " + node.out +
                       "00010002.REQ: Input/output error\n");
  EXPECT_EQ(maskLogDates(readFile(node.prog + "Q.LOG")),
            kLogHeader +
                crlf("Reading Requestfile :" + node.out + "00010001.REQ\n" +
                     "Reading Requestfile :" + node.out + "00010002.REQ\n" +
                     "##ERROR!!: Unable to open requestfile :" + node.out +
                     "00010002.REQ\nEnd of session...\n"));
  EXPECT_FALSE(fileExists(node.prog + "QUILLMAR.TMP"));
}

// A pending-request file that cannot be written fails the run, and the
// log says so at either level: it never shows a normal-looking block.
TEST(InPassCli, PendingFileThatCannotBeWritten) {
  for (const char* level : {"ALL", "ERROR"}) {
    SCOPED_TRACE(level);
    Node node;
    node.standardConfig("LOGFILE=" + node.prog + "Q.LOG\nLOGLEVEL=" + level +
                        "\n");
    writeFile(node.out + "00010001.REQ", "A.ZIP\r\n");
    makeDir(node.prog + "QUILLMAR.TMP");
    const RunResult r = node.run({"IN"});
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.out, node.announcement());
    EXPECT_EQ(r.err, "\nUnable to open the temporary file\nquillmar: " +
                         node.prog + "QUILLMAR.TMP: Is a directory\n");
    // The old file is read before any request file.
    const std::string error =
        "##ERROR!!: Unable to open the temporary file\nEnd of session...\n";
    EXPECT_EQ(maskLogDates(readFile(node.prog + "Q.LOG")),
              std::string(level) == "ALL" ? kLogHeader + crlf(error)
                                          : crlf(error));
    EXPECT_EQ(listDir(node.prog),
              (std::vector<std::string>{"Q.LOG", "QUILLMAR.CFG", "QUILLMAR.LCK",
                                        "QUILLMAR.TMP",
                                        "quillmar"}));
  }
}

// A member of the node's group plants QUILLMAR.TMP as a link to a file of
// the node's user in a group-writable program directory: IN refuses to
// write through it (as through a link in the mailer's directories), so
// request-file text never lands in that file.
TEST(InPassCli, AGroupMembersLinkIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr unsigned kNodeUser = 61000, kMember = 61001, kGroup = 61000;
  Node node;
  const std::string top = node.dir.path().substr(0, node.dir.path().size() - 1);
  ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
  for (const std::string& d : {node.prog, node.in, node.out}) {
    ASSERT_EQ(::chown(d.c_str(), kNodeUser, kGroup), 0);
    ASSERT_EQ(::chmod(d.c_str(), 02775), 0);
  }
  ASSERT_EQ(::chmod(node.binary.c_str(), 0755), 0);
  node.standardConfig();
  const std::string home = node.dir / "home/";
  makeDir(home);
  writeFile(home + ".bashrc", "echo safe\n");
  ASSERT_EQ(::chown(home.c_str(), kNodeUser, kGroup), 0);
  ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
  ASSERT_EQ(::chown((home + ".bashrc").c_str(), kNodeUser, kGroup), 0);

  const RunResult planted = runAsUser(
      kMember, kGroup,
      {"/bin/sh", "-c",
       "ln -s \"$1\" \"$2\" && printf 'touch /tmp/pwned\\r\\n' >\"$3\"",
       "sh", home + ".bashrc", node.prog + "QUILLMAR.TMP",
       node.out + "00010002.REQ"});
  ASSERT_EQ(planted.exitCode, 0) << planted.err;

  const RunResult r = runAsUser(kNodeUser, kGroup, {node.binary, "IN"});
  EXPECT_EQ(r.exitCode, 100);
  // The configuration check warns first that it cannot be written.
  EXPECT_EQ(r.err, "quillmar: warning: working file " + node.prog +
                       "QUILLMAR.TMP: cannot be written: Too many levels of "
                       "symbolic links\n\nUnable to open the temporary file\n"
                       "quillmar: " + node.prog +
                       "QUILLMAR.TMP: Too many levels of symbolic links\n");
  EXPECT_EQ(readFile(home + ".bashrc"), "echo safe\n");
  EXPECT_EQ(listDir(home), std::vector<std::string>{".bashrc"});
  struct stat st {};
  ASSERT_EQ(::lstat((node.prog + "QUILLMAR.TMP").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays as it was";
}

// The pending-request file carries request passwords: made for the first
// time it is the node's alone (0640 under the umask), and so is a new
// counter file.
TEST(InPassCli, NewWorkingFilesAreNotWorldReadable) {
  const mode_t mask = ::umask(022);
  Node node;
  node.standardConfig("MAXCOUNTER=3\n");
  writeFile(node.out + "00010002.REQ", "NODELIST.ZIP !secret\r\n");
  const RunResult in = node.run({"IN"});
  ASSERT_EQ(in.exitCode, 0) << in.err;
  ::unlink((node.out + "00010002.REQ").c_str());
  const RunResult out = node.run({"OUT"});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  ::umask(mask);
  for (const char* name : {"QUILLMAR.TMP", "QUILLMAR.CNT"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((node.prog + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  EXPECT_NE(readFile(node.prog + "QUILLMAR.TMP").find("!secret"),
            std::string::npos);
}

// A pending-request file an older version left readable by everybody
// (0664, 0644) is closed by the next rewrite; its group keeps what it had.
TEST(InPassCli, APendingFileOthersCouldReadIsClosedByTheNextRewrite) {
  for (const mode_t old : {0664u, 0644u, 0666u}) {
    SCOPED_TRACE(old);
    Node node;
    node.standardConfig("");
    writeFile(node.out + "00010002.REQ", "NODELIST.ZIP !secret\r\n");
    writeFile(node.prog + "QUILLMAR.TMP", "");
    ASSERT_EQ(::chmod((node.prog + "QUILLMAR.TMP").c_str(), old), 0);
    ASSERT_EQ(node.run({"IN"}).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(::stat((node.prog + "QUILLMAR.TMP").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, old & 0770u);
  }
}

TEST(InPassCli, LogThatCannotBeOpenedLeavesPendingAsItWas) {
  Node node;
  node.standardConfig("LOGFILE=" + node.prog + "missing/Q.LOG\n");
  writeFile(node.out + "00010001.REQ", "A.ZIP\r\n");
  writeFile(node.prog + "QUILLMAR.TMP", "##OLD.REQ\r\n");
  const RunResult r = node.run({"IN"});
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.err, "quillmar: warning: directory of the log file " + node.prog +
                       "missing/: cannot be written: No such file or directory\n"
                       "\nUnable to open/create the logfile\nquillmar: " +
                       node.prog + "missing/Q.LOG: No such file or directory\n");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), "##OLD.REQ\r\n");
}

// A counter file that is there but cannot be read stops the pass before
// it writes anything: it is never taken for "no counters" and replaced.
TEST(InPassCli, CounterFileThatCannotBeRead) {
  Node node;
  node.standardConfig("AUTOREORG=ON\nLOGFILE=" + node.prog +
                      "Q.LOG\nLOGLEVEL=ERROR\n");
  writeFile(node.out + "00010001.REQ", "A.ZIP\r\n");
  writeFile(node.prog + "QUILLMAR.CNT", "OLD 2\r\n");
  ::chmod((node.prog + "QUILLMAR.CNT").c_str(), 0);
  const RunResult r = node.runUnprivileged({"IN"});
  ::chmod((node.prog + "QUILLMAR.CNT").c_str(), 0644);
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.err, "\nError while reading the counterfile\nquillmar: " +
                       node.prog + "QUILLMAR.CNT: Permission denied\n");
  EXPECT_EQ(readFile(node.prog + "Q.LOG"),
            crlf("##ERROR!!: Error while reading the counterfile\n"
                 "End of session...\n"));
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "OLD 2\r\n");
  EXPECT_FALSE(fileExists(node.prog + "QUILLMAR.TMP"));
}

// An outbound directory that cannot be listed gives no empty pending list
// and cleans no counter.
TEST(InPassCli, OutboundThatCannotBeListed) {
  Node node;
  node.standardConfig("AUTOREORG=ON\n");
  writeFile(node.out + "00010001.REQ", "A.ZIP\r\n");
  writeFile(node.prog + "QUILLMAR.CNT", "A.ZIP 2\r\n");
  writeFile(node.prog + "QUILLMAR.TMP", "##OLD.REQ\r\nA.ZIP\r\n");
  ::chmod(node.out.c_str(), 0311);
  const RunResult r = node.runUnprivileged({"IN"});
  ::chmod(node.out.c_str(), 0755);
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.err, "quillmar: warning: outbound directory " + node.out +
                       ": cannot be written: Permission denied\n"
                       "\nUnable to open the requestfile (" + node.out +
                       "*.req)\nquillmar: " + node.out +
                       ": Permission denied\n");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), "##OLD.REQ\r\nA.ZIP\r\n");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.CNT"), "A.ZIP 2\r\n");
}

}  // namespace
}  // namespace quillmar::testing
