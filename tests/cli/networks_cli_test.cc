// A node in two networks, as binkd's configuration describes it: fidonet
// (zone 2, with a second zone's directory and a point directory) and
// fsxnet (zone 21), a protected and an unprotected inbound. quillmar,
// quillmar-status and quillmar-request are copied beside QUILLMAR.CFG.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "cli_support.h"

#ifndef QUILLMAR_STATUS_BINARY
#error "QUILLMAR_STATUS_BINARY names the built quillmar-status"
#endif
#ifndef QUILLMAR_REQUEST_BINARY
#error "QUILLMAR_REQUEST_BINARY names the built quillmar-request"
#endif
#ifndef QUILLMAR_STATUS_JSON_CHECK
#error "QUILLMAR_STATUS_JSON_CHECK names the schema checker"
#endif

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

struct NetworksNode : Node {
  NetworksNode() {
    for (const std::string& d : {outb, unsecure}) makeDir(d);
    for (const char* program : {QUILLMAR_STATUS_BINARY, QUILLMAR_REQUEST_BINARY}) {
      const std::string copy = prog + fs::path(program).filename().string();
      fs::copy_file(program, copy);
      fs::permissions(copy, fs::perms::owner_all);
    }
    writeFile(dir / "binkd.cfg",
              "domain fidonet " + dir / "outb" + " 2\n"
              "domain fsxnet " + dir / "fsxnet/" + " 21\n"
              "domain fsx alias-for fsxnet\n"
              "inbound " + in + "\n"
              "include " + dir / "binkd.inc" + "\n");
    // binkd calls every node: its default node has a host.
    writeFile(dir / "binkd.inc",
              "inbound-nonsecure " + unsecure + "\ndefnode *\n");
    config("BINKDCONFIG=" + dir / "binkd.cfg" +
           "\nMAXCOUNTER=3\nCLOFILE=CLO\nMOVEFILES=" + xfer + "\n");
  }
  RunResult request(const std::vector<std::string>& args) {
    return runProgram(prog + "quillmar-request", args);
  }
  RunResult status(const std::vector<std::string>& args) {
    return runProgram(prog + "quillmar-status", args);
  }
  std::string outb = dir / "outb/", unsecure = dir / "unsecure/";
};

// A point directory that is a symbolic link is followed only when nobody
// but the node's user (or root) could have planted it: in an outbound
// the group may write, IN leaves it out with a warning, and OUT and
// quillmar-request make nothing there.
TEST(NetworksCliTest, APlantedPointDirectoryLinkIsNeverFollowed) {
  for (const bool groupWritable : {true, false}) {
    SCOPED_TRACE(groupWritable);
    NetworksNode n;
    const std::string elsewhere = n.dir / "elsewhere/";
    makeDir(elsewhere);
    writeFile(elsewhere + "00000001.req", "POINT.TXT\r\n");
    ASSERT_EQ(::symlink(elsewhere.c_str(), (n.outb + "139c03e7.pnt").c_str()), 0);
    ::chmod(n.outb.c_str(), groupWritable ? 0775 : 0755);
    const std::string warning = "quillmar: warning: " + n.outb +
                                "139c03e7.pnt: a symbolic link another user "
                                "could have planted; its request files are "
                                "left alone\n";
    const RunResult in = n.run({"IN"});
    EXPECT_EQ(in.exitCode, 0) << in.err;
    EXPECT_EQ(in.err.find(warning) != std::string::npos, groupWritable) << in.err;
    EXPECT_EQ(readFile(n.prog + "QUILLMAR.TMP"),
              groupWritable ? ""
                            : crlf("##fidonet/outb/139c03e7.pnt/00000001.req\n"
                                   "POINT.TXT\n"));
    if (!groupWritable) continue;

    writeFile(n.prog + "QUILLMAR.TMP",
              crlf("##fidonet/outb/139c03e7.pnt/00000001.req\nOTHER.TXT\n"));
    const RunResult out = n.run({"OUT"});
    EXPECT_EQ(out.exitCode, 100);
    EXPECT_NE(out.err.find("quillmar: " + n.outb + "139c03e7.pnt: a symbolic link"),
              std::string::npos)
        << out.err;
    const RunResult placed = n.request({"2:5020/999.1", "EVIL.TXT"});
    EXPECT_EQ(placed.exitCode, 1);
    EXPECT_NE(placed.err.find("139c03e7.pnt: a symbolic link"), std::string::npos)
        << placed.err;
    EXPECT_EQ(listDir(elsewhere), std::vector<std::string>{"00000001.req"});
    EXPECT_EQ(readFile(elsewhere + "00000001.req"), "POINT.TXT\r\n");
    ::chmod(n.outb.c_str(), 0755);
  }
}

// A file that came in a session without a password answers only the
// requests to nodes binkd knows without one: anybody could call without
// a password and pass for a protected node.
TEST(NetworksCliTest, AnUnprotectedCallerAnswersNoProtectedRequest) {
  NetworksNode n;
  writeFile(n.dir / "binkd.inc",
            "inbound-nonsecure " + n.unsecure + "\n"
            "address 2:5020/1@fidonet\n"
            "node 5020/999 -nr hub.example.org hunter2 c\n"
            "node 2:5020/998 -bw 10k free.example.org - c\n"
            "passwords " + n.dir / "passwords" + "\n");
  writeFile(n.dir / "passwords", "2:5020/997 secret\n");
  writeFile(n.prog + "QUILLMAR.TMP",
            crlf("##139c03e7.req\nHUB.ZIP\n##139c03e6.req\nFREE.ZIP\n"
                 "##139c03e5.req\nLISTED.ZIP\n##139c03e4.req\nUNLISTED.ZIP\n"));
  for (const char* name : {"HUB.ZIP", "FREE.ZIP", "LISTED.ZIP", "UNLISTED.ZIP"}) {
    writeFile(n.unsecure + name, "from a caller without a password");
  }
  // quillmar-status tells it as OUT will judge it.
  const RunResult shown = n.status({});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  for (const auto& [name, state] :
       {std::pair<std::string, std::string>{"HUB.ZIP", "sent, no answer judged yet"},
        {"FREE.ZIP", "arrived"},
        {"LISTED.ZIP", "sent, no answer judged yet"},
        {"UNLISTED.ZIP", "arrived"}}) {
    const std::size_t at = shown.out.find("  " + name + " ");
    ASSERT_NE(at, std::string::npos) << shown.out;
    const std::string row = shown.out.substr(at, shown.out.find('\n', at) - at);
    EXPECT_NE(row.find(state), std::string::npos) << row;
  }
  const RunResult out = n.run({"OUT"});
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(listDir(n.xfer), (std::vector<std::string>{"FREE.ZIP", "UNLISTED.ZIP"}));
  EXPECT_EQ(listDir(n.unsecure), (std::vector<std::string>{"HUB.ZIP", "LISTED.ZIP"}));
  EXPECT_EQ(readFile(n.outb + "139c03e7.req"), "HUB.ZIP\r\n");
  EXPECT_EQ(readFile(n.outb + "139c03e5.req"), "LISTED.ZIP\r\n");
  EXPECT_EQ(readFile(n.prog + "QUILLMAR.TMP"),
            crlf("##139c03e7.req\nHUB.ZIP\n##139c03e5.req\nLISTED.ZIP\n"));
  // The same file in the protected inbound answers the protected node.
  fs::rename(n.unsecure + "HUB.ZIP", n.in + "HUB.ZIP");
  EXPECT_EQ(n.run({"OUT"}).exitCode, 0);
  EXPECT_EQ(readFile(n.xfer + "HUB.ZIP"), "from a caller without a password");
}

TEST(NetworksCliTest, InOutAndStatusCoverEveryDomainZoneAndPoint) {
  NetworksNode n;
  for (const std::vector<std::string>& r :
       {std::vector<std::string>{"2:5020/999", "NODELIST.ZIP"},
        {"2:5020/999.1", "POINT.TXT"},
        {"1:2/3", "ZONE1.ZIP"},
        {"21:1/100@fsx", "FSX.ZIP !pw"}}) {
    const RunResult placed = n.request(r);
    ASSERT_EQ(placed.exitCode, 0) << placed.err;
  }

  ASSERT_EQ(n.run({"IN"}).exitCode, 0);
  EXPECT_EQ(readFile(n.prog + "QUILLMAR.TMP"),
            crlf("##139c03e7.req\nNODELIST.ZIP\n"
                 "##fidonet/outb/139c03e7.pnt/00000001.req\nPOINT.TXT\n"
                 "##fidonet/outb.001/00020003.req\nZONE1.ZIP\n"
                 "##fsxnet/fsxnet/00010064.req\nFSX.ZIP !pw\n"));

  const RunResult table = n.status({});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  for (const std::string& line :
       {"inbound " + n.in + ", inbound-nonsecure " + n.unsecure + ", outbound " +
            n.outb + ", MAXCOUNTER 3\n",
        std::string("\nDomain fidonet\n\n139c03e7.req  node 2:5020/999  flow "
                    "file 139c03e7.clo (crash)\n"),
        std::string("fidonet/outb/139c03e7.pnt/00000001.req  node 2:5020/999.1  "),
        std::string("fidonet/outb.001/00020003.req  node 1:2/3  "),
        std::string("\nDomain fsxnet\n\nfsxnet/fsxnet/00010064.req  node "
                    "21:1/100@fsxnet  flow file 00010064.clo (crash)\n")}) {
    EXPECT_NE(table.out.find(line), std::string::npos) << line << table.out;
  }
  EXPECT_EQ(table.out.find("!pw"), std::string::npos);
  const RunResult json = n.status({"--json"});
  EXPECT_NE(json.out.find("\"address\": {\"zone\": 21, \"net\": 1, \"node\": "
                          "100, \"point\": 0, \"domain\": \"fsxnet\", "
                          "\"text\": \"21:1/100@fsxnet\"}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"point\": 1, \"domain\": \"fidonet\", \"text\": "
                          "\"2:5020/999.1\"}"),
            std::string::npos);
  writeFile(n.dir / "status.json", json.out);
  EXPECT_EQ(runProgram("python3", {QUILLMAR_STATUS_JSON_CHECK, n.dir / "status.json"})
                .out,
            "");

  // The session: binkd sent every request and deleted the request and
  // flow files; one file came in a protected session, one in an
  // unprotected one, two did not come.
  for (const char* f : {"139c03e7.req", "139c03e7.clo", "139c03e7.pnt/00000001.req",
                        "139c03e7.pnt/00000001.clo"}) {
    fs::remove(n.outb + f);
  }
  for (const char* f : {"outb.001/00020003.req", "outb.001/00020003.clo",
                        "fsxnet/00010064.req", "fsxnet/00010064.clo"}) {
    fs::remove(n.dir / f);
  }
  writeFile(n.in + "NODELIST.ZIP", "list");
  writeFile(n.unsecure + "fsx.zip", "fsx");

  const RunResult out = n.run({"OUT"});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  // Each keeps the name it arrived under.
  EXPECT_EQ(listDir(n.xfer), (std::vector<std::string>{"NODELIST.ZIP", "fsx.zip"}));
  EXPECT_EQ(readFile(n.xfer + "fsx.zip"), "fsx");
  EXPECT_EQ(listDir(n.unsecure), std::vector<std::string>{});
  // What did not come is requested again where it was requested, with a
  // flow file beside it.
  EXPECT_EQ(listDir(n.outb + "139c03e7.pnt"),
            (std::vector<std::string>{"00000001.clo", "00000001.req"}));
  EXPECT_EQ(readFile(n.outb + "139c03e7.pnt/00000001.req"), crlf("POINT.TXT\n"));
  EXPECT_EQ(readFile(n.dir / "outb.001/00020003.req"), crlf("ZONE1.ZIP\n"));
  EXPECT_TRUE(fileExists(n.dir / "outb.001/00020003.clo"));
  EXPECT_EQ(listDir(n.dir / "fsxnet"), std::vector<std::string>{});
  EXPECT_EQ(listDir(n.outb), std::vector<std::string>{"139c03e7.pnt"});
  EXPECT_EQ(readFile(n.prog + "QUILLMAR.CNT"), crlf("POINT.TXT 3\nZONE1.ZIP 3\n"));
  EXPECT_EQ(readFile(n.prog + "QUILLMAR.TMP"),
            crlf("##fidonet/outb/139c03e7.pnt/00000001.req\nPOINT.TXT\n"
                 "##fidonet/outb.001/00020003.req\nZONE1.ZIP\n"));
}

// binkd's daemon may send a request file a second after it is written,
// long before any IN: what quillmar-request placed is followed all the
// same, by an OUT that no IN preceded.
TEST(NetworksCliTest, APlacedRequestIsFollowedWithoutAnIn) {
  NetworksNode n;
  for (const std::vector<std::string>& r :
       {std::vector<std::string>{"2:5020/999.1", "POINT.TXT"},
        {"21:1/100@fsx", "FSX.ZIP !pw"}}) {
    const RunResult placed = n.request(r);
    ASSERT_EQ(placed.exitCode, 0) << placed.err;
  }
  // The session: binkd sent both request files and deleted them.
  for (const char* f :
       {"outb/139c03e7.pnt/00000001.req", "outb/139c03e7.pnt/00000001.clo",
        "fsxnet/00010064.req", "fsxnet/00010064.clo"}) {
    fs::remove(n.dir / f);
  }
  writeFile(n.in + "POINT.TXT", "point");

  const RunResult out = n.run({"OUT"});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(readFile(n.xfer + "POINT.TXT"), "point");
  EXPECT_EQ(readFile(n.dir / "fsxnet/00010064.req"), crlf("FSX.ZIP !pw\n"));
  EXPECT_TRUE(fileExists(n.dir / "fsxnet/00010064.clo"));
}

// binkd calls only the nodes its configuration gives a host: a request
// made again for any other (a point, a node listed without a host) gets a
// hold flow file, as quillmar-request placed it, and goes out when the
// node calls; a crash flow file would wait unseen.
TEST(NetworksCliTest, ARequestMadeAgainForANodeBinkdDoesNotCallIsHeld) {
  NetworksNode n;
  writeFile(n.dir / "binkd.inc", "inbound-nonsecure " + n.unsecure +
                                     "\nnode 1:2/3 host.example\n"
                                     "node 2:5020/7 -\n");
  for (const std::vector<std::string>& r :
       {std::vector<std::string>{"2:5020/999.1", "POINT.TXT"},
        {"2:5020/7", "NOHOST.TXT"},
        {"1:2/3", "ZONE1.ZIP"}}) {
    const RunResult placed = n.request(r);
    ASSERT_EQ(placed.exitCode, 0) << placed.err;
  }
  ASSERT_TRUE(fileExists(n.outb + "139c03e7.pnt/00000001.hlo"));
  // The session sent every request file and flow file; nothing came.
  for (const char* f : {"outb/139c03e7.pnt/00000001.req",
                        "outb/139c03e7.pnt/00000001.hlo", "outb/139c0007.req",
                        "outb/139c0007.hlo", "outb.001/00020003.req",
                        "outb.001/00020003.clo"}) {
    fs::remove(n.dir / f);
  }

  const RunResult out = n.run({"OUT"});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(listDir(n.outb + "139c03e7.pnt"),
            (std::vector<std::string>{"00000001.hlo", "00000001.req"}));
  EXPECT_TRUE(fileExists(n.outb + "139c0007.hlo"));
  EXPECT_FALSE(fileExists(n.outb + "139c0007.clo"));
  EXPECT_TRUE(fileExists(n.dir / "outb.001/00020003.clo"));
}

// A node's busy flag is looked for in the directory of its own request
// file: a node in session in one zone is left alone, while a point in
// another directory is asked again under a flag of its own.
TEST(NetworksCliTest, BusyFlagsAreHonouredInEveryDirectoryOfTheTrees) {
  NetworksNode n;
  n.config("BINKDCONFIG=" + n.dir / "binkd.cfg" +
           "\nMAXCOUNTER=3\nCLOFILE=CLO\nMOVEFILES=" + n.xfer +
           "\nBUSYWAIT=0\n");
  for (const std::vector<std::string>& r :
       {std::vector<std::string>{"2:5020/999.1", "POINT.TXT"},
        {"1:2/3", "ZONE1.ZIP"}}) {
    const RunResult placed = n.request(r);
    ASSERT_EQ(placed.exitCode, 0) << placed.err;
  }
  ASSERT_EQ(n.run({"IN"}).exitCode, 0);
  // Kept to compare after OUT, which must lose neither entry.
  const std::string pending = readFile(n.prog + "QUILLMAR.TMP");
  for (const char* f : {"outb/139c03e7.pnt/00000001.req",
                        "outb/139c03e7.pnt/00000001.clo",
                        "outb.001/00020003.req", "outb.001/00020003.clo"}) {
    fs::remove(n.dir / f);
  }
  // The flag has the base name of the node's request file and lies in the same directory, here
  // that of zone 1.
  const std::string flag = n.dir / "outb.001/00020003.bsy";
  writeFile(flag, "4242\n");

  const RunResult out = n.run({"OUT"});
  // The run reports failure because one node was put off, although the point was served in the
  // same pass.
  EXPECT_EQ(out.exitCode, 100);
  EXPECT_NE(out.err.find("quillmar: " + flag +
                         ": node busy; its requests stay pending for the next OUT\n"),
            std::string::npos)
      << out.err;
  // The flag of the other process is not removed, and no request or flow file appears beside it.
  EXPECT_EQ(listDir(n.dir / "outb.001"), std::vector<std::string>{"00020003.bsy"});
  EXPECT_EQ(listDir(n.outb + "139c03e7.pnt"),
            (std::vector<std::string>{"00000001.clo", "00000001.req"}));
  // Being put off costs ZONE1.ZIP no try: it gets no counter.
  EXPECT_EQ(readFile(n.prog + "QUILLMAR.CNT"), crlf("POINT.TXT 3\n"));
  // Unchanged for two reasons: POINT.TXT is still missing, and ZONE1.ZIP was not processed.
  EXPECT_EQ(readFile(n.prog + "QUILLMAR.TMP"), pending);
}

// A pending-request file of the single-outbound program reads as before
// in the default zone's directory; a header that names no directory of
// the domains' trees reaches nothing, however it is written.
TEST(NetworksCliTest, HeadersResolveOnlyInsideTheTrees) {
  NetworksNode n;
  // The directory really exists, so a header followed out of the trees would leave a file here
  // instead of failing for want of a directory.
  makeDir(n.dir / "escape");
  // The good header comes first: its request is written before the second one ends the run with
  // 100.
  writeFile(n.prog + "QUILLMAR.TMP",
            crlf("##00010002.req\nOLD.ZIP\n"
                 "##fsxnet/../escape/00010002.req\nA.ZIP\n"));
  RunResult out = n.run({"OUT"});
  EXPECT_EQ(out.exitCode, 100);
  EXPECT_EQ(readFile(n.outb + "00010002.req"), crlf("OLD.ZIP\n"));
  EXPECT_EQ(listDir(n.dir / "escape"), std::vector<std::string>{});
  // Beside climbing with "..", the cases cover an unknown domain, existing or plausible
  // directories that are not the domain's own, an alias in place of the domain's name, ".." as the
  // file name, and an absolute path.
  for (const char* header :
       {"fidonet/../escape/00010002.req", "fidonet/outb/../../escape/x.req",
        "nosuch/outb/00010002.req", "fidonet/escape/00010002.req",
        "fidonet/outb/escape/00010002.req", "fsx/fsxnet/00010002.req",
        "fidonet/outb/139c03e7.pnt/..", "/escape/00010002.req"}) {
    SCOPED_TRACE(header);
    // The file is written anew for each header, so every case is tried alone and not hidden by the
    // failure of the one before.
    writeFile(n.prog + "QUILLMAR.TMP", crlf(std::string("##") + header + "\nA.ZIP\n"));
    out = n.run({"OUT"});
    EXPECT_EQ(out.exitCode, 100);
    EXPECT_NE(out.err.find("Not able to create a new requestfile."),
              std::string::npos);
  }
  EXPECT_EQ(listDir(n.dir / "escape"), std::vector<std::string>{});
  // Just the files of OLD.ZIP from the first run; none of the refused headers added a file or a
  // directory.
  EXPECT_EQ(listDir(n.outb),
            (std::vector<std::string>{"00010002.clo", "00010002.req"}));
}

// Run as root, IN and OUT refuse a node whose second network's outbound
// belongs to binkd's user as they refuse one whose first network's does,
// and change nothing.
TEST(NetworksCliTest, RootRefusesAnotherUsersOutboundInEveryDomain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  constexpr uid_t kOther = 65534;
  NetworksNode n;
  // Placing the request creates the fsxnet directory, and IN creates the pending file; both must
  // exist before ownership changes.
  ASSERT_EQ(n.request({"21:1/100@fsxnet", "FSX.ZIP"}).exitCode, 0);
  ASSERT_EQ(n.run({"IN"}).exitCode, 0);
  const std::string fsxnet = n.dir / "fsxnet";
  // A group of -1 leaves the group as it is, so only the owner differs.
  ASSERT_EQ(::chown(fsxnet.c_str(), kOther, static_cast<gid_t>(-1)), 0);
  const std::string pending = readFile(n.prog + "QUILLMAR.TMP");
  const std::vector<std::string> placed = listDir(fsxnet);
  // Both passes can use the same node because a refused IN leaves everything as it was for OUT.
  for (const char* pass : {"IN", "OUT"}) {
    SCOPED_TRACE(pass);
    const RunResult r = n.run({pass});
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_NE(r.err.find("quillmar: " + fsxnet + " belongs to "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(n.prog + "QUILLMAR.TMP"), pending);
    EXPECT_EQ(listDir(fsxnet), placed);
  }
}

TEST(NetworksCliTest, TestModeListsBinkdsTableAndSaysWhichSettingWins) {
  NetworksNode n;
  n.config("INBOUND=" + n.in + "\nOUTBOUND=" + n.outb + "\nBINKDCONFIG=" +
           n.dir / "binkd.cfg" + "\n");
  const RunResult jll = n.run({"JLL"});
  EXPECT_EQ(jll.exitCode, 0);
  EXPECT_NE(jll.out.find("\n\n\nBINKDCONFIG=" + n.dir / "binkd.cfg" +
                         "\n; inbound " + n.in + "\n; inbound-nonsecure " +
                         n.unsecure + "\n; domain fidonet: outbound " + n.outb +
                         ", default zone 2\n; domain fsxnet: outbound " +
                         n.dir / "fsxnet/, default zone 21\n; domain fsx: "
                                 "alias for fsxnet\nLOGLEVEL=ALL\n"),
            std::string::npos)
      << jll.out;
  // Each is one line with one prefix, the next warning right after it.
  const std::string cfg = n.prog + "QUILLMAR.CFG";
  EXPECT_NE(jll.err.find("quillmar: warning: " + cfg +
                         ": INBOUND= is set as well as BINKDCONFIG=; the "
                         "inbound and inbound-nonsecure of " +
                         n.dir / "binkd.cfg" + " are used\nquillmar: warning: " +
                         cfg + ": OUTBOUND= is set as well as BINKDCONFIG=; "
                               "the domains of " +
                         n.dir / "binkd.cfg" + " are used\n"),
            std::string::npos)
      << jll.err;
  EXPECT_EQ(jll.err.find("warning: quillmar:"), std::string::npos) << jll.err;
  EXPECT_EQ(jll.err.find("\n\n"), std::string::npos) << jll.err;

  // A binkd configuration that cannot be used stops the run.
  writeFile(n.dir / "binkd.inc", "include " + n.dir / "binkd.inc" + "\n");
  const RunResult loop = n.run({"IN"});
  EXPECT_EQ(loop.exitCode, 100);
  EXPECT_NE(loop.err.find("binkd.inc: included more than 16 levels deep\n"),
            std::string::npos)
      << loop.err;
}

// The companions give the release, the project's version; quillmar keeps
// its command line.
TEST(NetworksCliTest, CompanionsGiveTheRelease) {
  NetworksNode n;
  const std::string release = QUILLMAR_PROJECT_VERSION;
  ASSERT_TRUE(std::regex_match(release, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
  const RunResult status = n.status({"--version"});
  EXPECT_EQ(status.exitCode, 0);
  EXPECT_EQ(status.out, "quillmar-status " + release + "\n");
  const RunResult request = n.request({"--version"});
  EXPECT_EQ(request.exitCode, 0);
  EXPECT_EQ(request.out, "quillmar-request " + release + "\n");
  const RunResult quillmar = n.run({"--version"});
  EXPECT_EQ(quillmar.exitCode, 2);
  EXPECT_NE(quillmar.out.find("Wrong parameter!\n"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::testing
