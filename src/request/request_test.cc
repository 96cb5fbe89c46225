#include "request/request.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "test_support.h"

namespace quillmar {
namespace {

using testing::CaptureSink;
using testing::crlf;
using testing::FaultyFileSystem;
using testing::fileExists;
using testing::listDir;
using testing::makeDir;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A node in two networks: fidonet (zone 2, the default) and fsxnet
// (zone 21), the binkd configuration split by an include; binkd calls
// every node (its default node has a host).
struct RequestNode {
  explicit RequestNode(const std::string& extra = "CLOFILE=CLO\n",
                       bool binkd = true) {
    for (const std::string& d : {prog, in, outb}) makeDir(d);
    writeFile(dir / "binkd.cfg",
              "# the node\n"
              "domain fidonet " + dir / "outb" + " 2\n"
              "domain fido alias-for fidonet\n"
              "domain fsxnet \"" + dir / "fsxnet" + "\" 21   # othernet\n"
              "include " + dir / "binkd.inc" + "\n");
    writeFile(dir / "binkd.inc", "inbound " + in + "\ndefnode *\n");
    configure(extra, binkd);
  }
  void configure(const std::string& extra, bool binkd = true) {
    writeFile(prog + "QUILLMAR.CFG",
              crlf((binkd ? "BINKDCONFIG=" + dir / "binkd.cfg"
                          : "INBOUND=" + in + "\nOUTBOUND=" + outb) +
                   "\n" + extra));
  }
  int run(const std::vector<std::string>& args) { return run(args, fs); }
  int run(const std::vector<std::string>& args, FileSystem& on,
          bool watched = false) {
    sink = CaptureSink{};
    return runRequest(args, on, prog + "quillmar-request", sink, watched);
  }
  std::string pending() const { return readFile(prog + "QUILLMAR.TMP"); }
  TempDir dir;
  std::string prog = dir / "prog/", in = dir / "in/", outb = dir / "outb/";
  PosixFileSystem fs;
  CaptureSink sink;
};

TEST(QuillmarRequest, EveryAddressFormFindsItsRequestFile) {
  struct Case {
    const char* address;
    const char* requestFile;  // below the node's directory
    const char* flowFile;
    const char* header;  // in QUILLMAR.TMP, as quillmar IN names it
  };
  const Case cases[] = {
      {"2:5020/999", "outb/139c03e7.req", "outb/139c03e7.clo", "139c03e7.req"},
      {"2:5020/999@fido", "outb/139c03e7.req", "outb/139c03e7.clo",
       "139c03e7.req"},
      {"2:5020/999.1", "outb/139c03e7.pnt/00000001.req",
       "outb/139c03e7.pnt/00000001.clo",
       "fidonet/outb/139c03e7.pnt/00000001.req"},
      {"1:2/3", "outb.001/00020003.req", "outb.001/00020003.clo",
       "fidonet/outb.001/00020003.req"},
      {"21:1/100@fsxnet", "fsxnet/00010064.req", "fsxnet/00010064.clo",
       "fsxnet/fsxnet/00010064.req"},
      {"21:1/100.5@FSXNET", "fsxnet/00010064.pnt/00000005.req",
       "fsxnet/00010064.pnt/00000005.clo",
       "fsxnet/fsxnet/00010064.pnt/00000005.req"},
      {"3:1/1@fsxnet", "fsxnet.003/00010001.req", "fsxnet.003/00010001.clo",
       "fsxnet/fsxnet.003/00010001.req"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    RequestNode n;
    ASSERT_EQ(n.run({c.address, "NODELIST.ZIP !secret", "FILES"}), 0)
        << n.sink.err;
    EXPECT_EQ(readFile(n.dir / c.requestFile),
              "NODELIST.ZIP !secret\r\nFILES\r\n");
    EXPECT_TRUE(fileExists(n.dir / c.flowFile));
    EXPECT_EQ(n.pending(),
              crlf("##" + std::string(c.header) + "\nNODELIST.ZIP !secret\nFILES\n"));
    EXPECT_EQ(n.sink.err, "");
  }
}

TEST(QuillmarRequest, SaysWhatItDidInOneLine) {
  RequestNode n;
  ASSERT_EQ(n.run({"21:1/100.5@fsxnet", "A.ZIP"}), 0);
  EXPECT_EQ(n.sink.out, "21:1/100.5@fsxnet: 1 line added to " +
                            n.dir / "fsxnet/00010064.pnt/00000005.req" +
                            ", directory created; flow file 00000005.clo "
                            "created\n");
  // outb exists from the start, so no created directory is reported. "a.zip" repeats the line
  // before it in the same command and is the one counted as listed.
  ASSERT_EQ(n.run({"2:5020/999", "A.ZIP", "a.zip"}), 0);
  EXPECT_EQ(n.sink.out, "2:5020/999: 1 line added to " +
                            n.dir / "outb/139c03e7.req" +
                            " (1 already listed); flow file 139c03e7.clo "
                            "created\n");
}

// An existing request file keeps its letter case and its lines; a line it
// lists (letter case ignored) is not added again, a last line without
// its line end gets one first, and an existing flow file of any flavour
// is the node's flow file.
TEST(QuillmarRequest, AddsToTheRequestFileAsItStands) {
  RequestNode n;
  writeFile(n.outb + "139C03E7.REQ", "FILES.ZIP\r\nOLD.ZIP");
  // A hold flow file, while CLOFILE=CLO would ask for a .clo.
  writeFile(n.outb + "139c03e7.hlo", "");
  ASSERT_EQ(n.run({"2:5020/999", "files.zip", "NEW.ZIP !pw", "old.zip"}), 0);
  EXPECT_EQ(readFile(n.outb + "139C03E7.REQ"),
            "FILES.ZIP\r\nOLD.ZIP\r\nNEW.ZIP !pw\r\n");
  // Exactly these two names: neither a lower-case request file nor a .clo has come beside them.
  EXPECT_EQ(listDir(n.outb),
            (std::vector<std::string>{"139C03E7.REQ", "139c03e7.hlo"}));
  EXPECT_NE(n.sink.out.find("(2 already listed); a flow file was there"),
            std::string::npos);
  // A flow file made for an upper-case request file is upper-case too.
  writeFile(n.outb + "00010002.REQ", "");
  ASSERT_EQ(n.run({"--flavour", "direct", "2:1/2", "X.ZIP"}), 0);
  EXPECT_TRUE(fileExists(n.outb + "00010002.DLO"));
}

// Each line is in QUILLMAR.TMP before binkd can send it: under the block
// of its request file, however the file or block spells its name, with
// the lines the request file already lists, and never twice.
TEST(QuillmarRequest, RecordsEachLineAtOnce) {
  RequestNode n;
  writeFile(n.outb + "139C03E7.REQ", "FILES.ZIP\r\nOLD.ZIP !pw\r\n");
  writeFile(n.prog + "QUILLMAR.TMP",
            crlf("##00010002.req\nFILES.ZIP\n##139c03e7.REQ\nOLD.ZIP !pw\n"));
  ASSERT_EQ(n.run({"2:5020/999", "files.zip", "NEW.ZIP !pw", "old.zip !pw"}), 0)
      << n.sink.err;
  EXPECT_EQ(n.pending(), crlf("##00010002.req\nFILES.ZIP\n"
                              "##139c03e7.REQ\nOLD.ZIP !pw\nFILES.ZIP\nNEW.ZIP !pw\n"));
  ASSERT_EQ(n.run({"2:5020/999", "NEW.ZIP !pw"}), 0);
  EXPECT_EQ(n.pending(), crlf("##00010002.req\nFILES.ZIP\n"
                              "##139c03e7.REQ\nOLD.ZIP !pw\nFILES.ZIP\nNEW.ZIP !pw\n"));

  // A point directory keeps the name it has on the disk, as IN names it.
  makeDir(n.outb + "139C03E7.PNT");
  ASSERT_EQ(n.run({"2:5020/999.1", "P.ZIP"}), 0) << n.sink.err;
  EXPECT_NE(n.pending().find("##fidonet/outb/139C03E7.PNT/00000001.req\r\nP.ZIP\r\n"),
            std::string::npos);
}

// Nothing reaches the request file unless it is recorded, and a line
// recorded for a request that then fails before it reached the request
// file is taken out again, while what QUILLMAR.TMP held before stays.
TEST(QuillmarRequest, ARecordThatFailsPlacesNothing) {
  using Op = FaultyFileSystem::Op;
  struct Case {
    const char* what;
    Op op;
    const char* pathPart;
    const char* says;
    std::vector<std::string> outbound;
    const char* recorded = "";  // what QUILLMAR.TMP holds more afterwards
  };
  const Case cases[] = {
      {"QUILLMAR.TMP cannot be written", Op::Rename, "QUILLMAR.TMP",
       "QUILLMAR.TMP: Input/output error; nothing added", {}},
      {"QUILLMAR.TMP cannot be read", Op::Read, "QUILLMAR.TMP",
       "QUILLMAR.TMP: Input/output error; nothing added", {}},
      {"the request file cannot be written", Op::OpenAppend, ".req",
       "139c03e7.req: Input/output error", {}},
      // The lines reached the request file: binkd may send them, so
      // their record stays.
      {"the flow file cannot be made", Op::OpenAppend, ".clo",
       "139c03e7.clo: Input/output error", {"139c03e7.req"}, "NEW.ZIP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RequestNode n;
    const std::string before = crlf("##00010002.req\nA.ZIP\n##139c03e7.req\nB.ZIP\n");
    writeFile(n.prog + "QUILLMAR.TMP", before);
    FaultyFileSystem faulty;
    faulty.failing = {c.op};
    faulty.failingPathPart = c.pathPart;
    EXPECT_EQ(n.run({"2:5020/999", "B.ZIP", "NEW.ZIP"}, faulty), 1);
    EXPECT_NE(n.sink.err.find(c.says), std::string::npos) << n.sink.err;
    EXPECT_EQ(n.sink.out, "");
    EXPECT_EQ(n.pending(), before + crlf(c.recorded));
    std::vector<std::string> left = listDir(n.outb);
    std::erase_if(left, [](const std::string& name) { return name[0] == '.'; });
    EXPECT_EQ(left, c.outbound);
  }
}

// A node's files are changed only under its busy flag, and never while
// another run works on the node's files.
TEST(QuillmarRequest, LeavesABusyNodeAndAHeldLockAlone) {
  // BUSYWAIT=0 makes the refusal come without waiting for the flag to go.
  RequestNode n("CLOFILE=CLO\nBUSYWAIT=0\n");
  // Upper case, unlike the name the command would give its own flag, so it must be found with
  // letter case ignored.
  writeFile(n.outb + "139C03E7.BSY", "4242\n");
  EXPECT_EQ(n.run({"2:5020/999", "FILES.ZIP"}), 1);
  EXPECT_NE(n.sink.err.find(n.outb + "139C03E7.BSY: node busy"), std::string::npos)
      << n.sink.err;
  EXPECT_EQ(listDir(n.outb), std::vector<std::string>{"139C03E7.BSY"});

  // Its own flag is gone once the request is placed.
  std::filesystem::remove(n.outb + "139C03E7.BSY");
  ASSERT_EQ(n.run({"2:5020/999", "FILES.ZIP"}), 0) << n.sink.err;
  EXPECT_EQ(listDir(n.outb),
            (std::vector<std::string>{"139c03e7.clo", "139c03e7.req"}));

  // Opened without O_CREAT: the lock file has to be there from the runs above, so this step
  // depends on them.
  const int held = ::open((n.prog + "QUILLMAR.LCK").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  // flock ties the lock to this one open file, so it also shuts out the command's own open of the
  // file, though both are in the same process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(n.run({"2:1/2", "X.ZIP"}), 1);
  ::close(held);
  EXPECT_NE(n.sink.err.find("is working on these files"), std::string::npos)
      << n.sink.err;
  // The lock is taken before the node's files are touched, so the refused run leaves no request
  // file.
  EXPECT_FALSE(fileExists(n.outb + "00010002.req"));
}

// While it waits for a busy node, somebody at a terminal is told so at
// once; a run under cron or a script says only how it ended.
TEST(QuillmarRequest, TellsOfTheWaitForABusyNodeOnATerminal) {
  const std::string waiting =
      ": node busy (a mailer is in session with it); waiting up to 1 second "
      "for the session to end\n";
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "on a terminal" : "no terminal");
    RequestNode n("CLOFILE=CLO\nBUSYWAIT=1\n");
    writeFile(n.outb + "139c03e7.bsy", "4242\n");
    EXPECT_EQ(n.run({"2:5020/999", "FILES.ZIP"}, n.fs, watched), 1);
    const std::string busy = "quillmar-request: " + n.outb + "139c03e7.bsy";
    EXPECT_EQ(n.sink.err, (watched ? busy + waiting : "") + busy +
                              ": node busy (a mailer is in session with it); "
                              "nothing added\n");
  }
}

// --cancel withdraws a name from everywhere a request is kept: the
// request file (binkd would send it), QUILLMAR.TMP (OUT would request it
// again), the hook's records (IN would merge them back) and its counter,
// which stays while another node's request still names the file.
TEST(QuillmarRequest, CancelWithdrawsANameEverywhere) {
  RequestNode n;
  n.configure("CLOFILE=CLO\nBUSYWAIT=0\nMAXCOUNTER=3\nSENTDIR=" + n.dir / "sent" + "\n");
  makeDir(n.dir / "sent");
  const std::string request = n.outb + "139c03e7.req";
  writeFile(request, "A.ZIP !pw\r\nB.ZIP\r\nKEEP.ZIP\r\n");
  writeFile(n.outb + "139c03e7.clo", "");
  writeFile(n.prog + "QUILLMAR.TMP",
            crlf("##139c03e7.req\nA.ZIP !pw\nB.ZIP\nKEEP.ZIP\n##00010002.req\nB.ZIP\n"));
  writeFile(n.dir / "sent/1.sent", crlf(request + "\nA.ZIP !pw\nGONE.ZIP\n"));
  const std::string otherRecord = crlf(n.outb + "00010002.req\nA.ZIP\n");
  writeFile(n.dir / "sent/2.sent", otherRecord);
  writeFile(n.prog + "QUILLMAR.CNT", crlf("A.ZIP 3\nB.ZIP 2\nKEEP.ZIP 1\nGONE.ZIP 2\n"));

  // Not while a mailer is in session with the node.
  writeFile(n.outb + "139c03e7.bsy", "4242\n");
  EXPECT_EQ(n.run({"--cancel", "2:5020/999", "A.ZIP"}), 1);
  EXPECT_NE(n.sink.err.find("139c03e7.bsy: node busy (a mailer is in session with "
                            "it); nothing withdrawn"),
            std::string::npos)
      << n.sink.err;
  EXPECT_EQ(readFile(request), "A.ZIP !pw\r\nB.ZIP\r\nKEEP.ZIP\r\n");
  std::filesystem::remove(n.outb + "139c03e7.bsy");

  EXPECT_EQ(n.run({"--cancel", "2:5020/999", "a.zip", "B.ZIP", "GONE.ZIP", "NOPE.ZIP"}),
            1);
  EXPECT_EQ(n.sink.out, "2:5020/999: a.zip, B.ZIP, GONE.ZIP withdrawn from " +
                            request + " (2 lines), " + n.prog +
                            "QUILLMAR.TMP (2 entries), the hook's records in " +
                            n.dir / "sent/" + " (2 lines), " + n.prog +
                            "QUILLMAR.CNT (2 counters)\n");
  EXPECT_EQ(n.sink.err,
            "quillmar-request: 2:5020/999: not requested, nothing withdrawn: NOPE.ZIP\n");
  EXPECT_EQ(readFile(request), "KEEP.ZIP\r\n");
  EXPECT_EQ(n.pending(), crlf("##139c03e7.req\nKEEP.ZIP\n##00010002.req\nB.ZIP\n"));
  EXPECT_EQ(listDir(n.dir / "sent"), std::vector<std::string>{"2.sent"});
  EXPECT_EQ(readFile(n.dir / "sent/2.sent"), otherRecord);
  EXPECT_EQ(readFile(n.prog + "QUILLMAR.CNT"), crlf("B.ZIP 2\nKEEP.ZIP 1\n"));

  // The last name empties the request file, which goes; the flow file stays.
  EXPECT_EQ(n.run({"--cancel", "2:5020/999", "keep.zip"}), 0) << n.sink.err;
  EXPECT_EQ(n.sink.out, "2:5020/999: keep.zip withdrawn from " + request +
                            " (1 line, file removed), " + n.prog +
                            "QUILLMAR.TMP (1 entry), " + n.prog +
                            "QUILLMAR.CNT (1 counter)\n");
  EXPECT_EQ(listDir(n.outb), std::vector<std::string>{"139c03e7.clo"});
  EXPECT_EQ(n.pending(), crlf("##00010002.req\nB.ZIP\n"));
  EXPECT_EQ(readFile(n.prog + "QUILLMAR.CNT"), crlf("B.ZIP 2\n"));
}

// A busy flag of its own that stays would stop the node's mail: it is
// reported, and the run fails although the request was placed.
TEST(QuillmarRequest, TellsOfItsOwnFlagThatStays) {
  RequestNode n;
  FaultyFileSystem faulty;
  faulty.failing = {FaultyFileSystem::Op::Remove};
  faulty.failingPathPart = ".bsy";
  EXPECT_EQ(n.run({"2:5020/999", "A.ZIP"}, faulty), 1);
  EXPECT_NE(n.sink.out.find("1 line added"), std::string::npos);
  EXPECT_EQ(n.sink.err, "quillmar-request: " + n.outb +
                            "139c03e7.bsy: cannot remove this run's busy flag "
                            "(Input/output error); binkd leaves the node alone "
                            "until it is removed\n");
  EXPECT_TRUE(fileExists(n.outb + "139c03e7.bsy"));
}

TEST(QuillmarRequest, TheFlavourComesFromTheOptionOrClofile) {
  struct Case {
    const char* config;
    std::vector<std::string> options;
    const char* flowFile;  // nullptr: none
  };
  // The configuration alone decides in the first two cases; in the others the option overrides it
  // in both directions. "h" is the one-letter form of hold.
  const Case cases[] = {
      {"CLOFILE=FLO\n", {}, "139c03e7.flo"},
      {"CLOFILE=NONE\n", {}, nullptr},
      {"CLOFILE=NONE\n", {"--flavour", "crash"}, "139c03e7.clo"},
      {"CLOFILE=CLO\n", {"--flavour", "h"}, "139c03e7.hlo"},
      {"CLOFILE=CLO\n", {"--flavour", "none"}, nullptr},
  };
  for (const Case& c : cases) {
    RequestNode n(c.config);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"2:5020/999", "A.ZIP"});
    ASSERT_EQ(n.run(args), 0) << n.sink.err;
    // The whole directory is compared, so a second flow file or a busy flag left behind would fail
    // the case too.
    std::vector<std::string> expected{"139c03e7.req"};
    if (c.flowFile != nullptr) expected.insert(expected.begin(), c.flowFile);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listDir(n.outb), expected) << c.config;
  }
}

// A node binkd does not call (no host in its node line, a point no line
// names, no default node with a host) gets a hold flow file, which goes
// out when the node calls, unless a flavour is asked for; the message
// says why.
TEST(QuillmarRequest, ANodeBinkdDoesNotCallGetsAHoldFlowFile) {
  struct Case {
    const char* address;
    std::vector<std::string> options;
    const char* flowFile;  // below the node's directory
    bool why;              // the message says why it is hold
  };
  const Case cases[] = {
      {"2:5020/999", {}, "outb/139c03e7.clo", false},
      {"2:5020/999.1", {}, "outb/139c03e7.pnt/00000001.hlo", true},
      {"2:5020/998", {}, "outb/139c03e6.hlo", true},
      {"21:1/100@fsxnet", {}, "fsxnet/00010064.hlo", true},
      {"2:5020/998", {"--flavour", "crash"}, "outb/139c03e6.clo", false},
      {"2:5020/998", {"--flavour", "none"}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    RequestNode n;
    writeFile(n.dir / "binkd.inc", "inbound " + n.in +
                                       "\naddress 2:5020/1\n"
                                       "node 2:5020/999 host.example\n"
                                       "node 2:5020/998 - secret\n");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {c.address, "A.ZIP"});
    ASSERT_EQ(n.run(args), 0) << n.sink.err;
    if (c.flowFile != nullptr) {
      EXPECT_TRUE(fileExists(n.dir / c.flowFile)) << n.sink.out;
    } else {
      EXPECT_NE(n.sink.out.find("; no flow file"), std::string::npos) << n.sink.out;
    }
    EXPECT_EQ(n.sink.out.find(" created (hold: binkd has no host to call the "
                              "node at, so the request goes out when the "
                              "node calls)\n") != std::string::npos,
              c.why)
        << n.sink.out;
  }
}

TEST(QuillmarRequest, WithoutBinkdConfigOutboundIsTheDefaultZone) {
  RequestNode n("CLOFILE=CLO\n", false);
  ASSERT_EQ(n.run({"--zone", "2", "2:5020/999", "A.ZIP"}), 0) << n.sink.err;
  EXPECT_EQ(readFile(n.outb + "139c03e7.req"), "A.ZIP\r\n");
  // "2:5020/999: " is 12 characters long, so the colon directly after the node number shows that
  // no domain was printed.
  EXPECT_EQ(n.sink.out.substr(0, 12), "2:5020/999: ");
}

TEST(QuillmarRequest, RefusesWhatItCannotPlace) {
  struct Case {
    std::vector<std::string> args;
    bool binkd;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{"2:5020", "A.ZIP"}, true, 2, "not an address"},
      {{"5020/999", "A.ZIP"}, true, 2, "not an address"},
      {{"2:5020/999@", "A.ZIP"}, true, 2, "not an address"},
      {{"2:5020/70000", "A.ZIP"}, true, 2, "not an address"},
      {{"2:5020/999"}, true, 2, "a request line are needed"},
      {{"2:5020/999", "##00010002.req"}, true, 2, "not a request line"},
      {{"2:5020/999", "A.ZIP\nB.ZIP"}, true, 2, "not a request line"},
      {{"2:5020/999", "A.ZIP", "B.ZIP !hunter2\nC"}, true, 2,
       "not a request line: \"B.ZIP ...\""},
      // The shell split a line that was not quoted: the password would be
      // requested as a file, and the file without it.
      {{"2:5020/999", "A.ZIP", "SECRET.ZIP", "!hunter2"}, true, 2,
       "quillmar-request: \"!...\" is no file name: a password or update time "
       "goes with its file name in one argument, quoted: quillmar-request "
       "2:5020/999 'SECRET.ZIP !password'\n"},
      {{"2:5020/999", "!hunter2", "A.ZIP"}, true, 2, "'NAME !password'"},
      {{"2:5020/999", "FILES.ZIP", "+1734000000"}, true, 2, "'FILES.ZIP +time'"},
      {{"2:5020/999", "FILES.ZIP", "-1734000000"}, true, 2, "'FILES.ZIP -time'"},
      {{"--cancel", "2:5020/999", "A.ZIP !hunter2"}, true, 2,
       "\"A.ZIP ...\" is no file name: --cancel takes file names alone"},
      {{"--cancel", "2:5020/999", "!hunter2"}, true, 2, "\"!...\" is no file name"},
      {{"--cancel", "--flavour", "hold", "2:5020/999", "A.ZIP"}, true, 2,
       "no --flavour"},
      {{"--cancel", "2:5020/999"}, true, 2, "a file name are needed"},
      {{"2:5020/999", "  "}, true, 2, "not a request line"},
      {{"--flavour", "urgent", "2:5020/999", "A.ZIP"}, true, 2, "unknown flavour"},
      {{"--loud", "2:5020/999", "A.ZIP"}, true, 2, "unknown option"},
      {{"2:5020/999@othernet", "A.ZIP"}, true, 1, "no domain othernet"},
      {{"2:5020/999", "A.ZIP"}, false, 2, "--zone"},
      {{"--zone", "2", "2:5020/999.1", "A.ZIP"}, false, 1, "default zone 2"},
      {{"--zone", "2", "1:2/3", "A.ZIP"}, false, 1, "default zone 2"},
      {{"--zone", "2", "2:5020/999@fidonet", "A.ZIP"}, false, 1,
       "needs BINKDCONFIG"},
  };
  for (const Case& c : cases) {
    RequestNode n("CLOFILE=CLO\n", c.binkd);
    SCOPED_TRACE(c.says);
    EXPECT_EQ(n.run(c.args), c.code);
    EXPECT_NE(n.sink.err.find(c.says), std::string::npos) << n.sink.err;
    EXPECT_EQ(n.sink.out, "");
    EXPECT_EQ(n.sink.err.find("hunter2"), std::string::npos) << n.sink.err;
    EXPECT_EQ(listDir(n.outb), std::vector<std::string>{});
    EXPECT_FALSE(fileExists(n.prog + "QUILLMAR.TMP"));
  }
}

// As root over an outbound that belongs to binkd's user, nothing is
// created: root's files would stop that user's mail.
TEST(QuillmarRequest, RefusesToRunAsRootOverAnotherUsersOutbound) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
  RequestNode n;
  ASSERT_EQ(::chown(n.outb.c_str(), 65534, 65534), 0);
  EXPECT_EQ(n.run({"1:2/3", "A.ZIP"}), 1);
  EXPECT_NE(n.sink.err.find(n.dir / "outb: belongs to "), std::string::npos)
      << n.sink.err;
  EXPECT_NE(n.sink.err.find("run quillmar-request as "), std::string::npos);
  EXPECT_EQ(listDir(n.dir.path()),
            (std::vector<std::string>{"binkd.cfg", "binkd.inc", "in", "outb",
                                      "prog"}));
  // Nor over working files of that user: QUILLMAR.TMP would become root's.
  ASSERT_EQ(::chown(n.outb.c_str(), 0, 0), 0);
  writeFile(n.prog + "QUILLMAR.TMP", "");
  ASSERT_EQ(::chown((n.prog + "QUILLMAR.TMP").c_str(), 65534, 65534), 0);
  EXPECT_EQ(n.run({"1:2/3", "A.ZIP"}), 1);
  EXPECT_NE(n.sink.err.find(n.prog + "QUILLMAR.TMP: belongs to "), std::string::npos)
      << n.sink.err;
  EXPECT_EQ(listDir(n.outb), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillmar
