// quillmar-status as a user runs it: copied into a temporary program
// directory beside QUILLMAR.CFG, looking at a zone-numbered outbound.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "cli_support.h"

#ifndef QUILLMAR_STATUS_BINARY
#error "QUILLMAR_STATUS_BINARY names the built quillmar-status"
#endif
#ifndef QUILLMAR_STATUS_JSON_CHECK
#error "QUILLMAR_STATUS_JSON_CHECK names the schema checker"
#endif

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

// Compared with the whole of standard output, so any extra text in the empty case fails the test.
const char* const kNothingPendingLine =
    "nothing pending (quillmar IN has not run, or nothing was requested)\n";

struct StatusNode : Node {
  StatusNode() : outb(dir / "outb.002/") {
    makeDir(outb);
    binary = prog + "quillmar-status";
    fs::copy_file(QUILLMAR_STATUS_BINARY, binary);
    fs::permissions(binary, fs::perms::owner_all);
    makeDir(sent);
    config("INBOUND=" + in + "\nOUTBOUND=" + outb + "\nMAXCOUNTER=3\nSENTDIR=" +
           sent + "\n");
  }
  std::string outb, sent = dir / "sent/";

  // One name of each state, and a request binkd's hook recorded (sent
  // while its request file was written by another tool) that IN has not
  // merged yet; the password of a request line must never show.
  void layOut() {
    writeFile(prog + "QUILLMAR.TMP",
              crlf("##00010002.req\nFILES.ZIP\nFILES\nNODELIST.ZIP !secret\n"
                   "README.TXT\nNEWS.*\n"));
    writeFile(prog + "QUILLMAR.CNT", crlf("README.TXT 2\nOLD.ZIP 1\n"));
    writeFile(outb + "00010002.req", crlf("NODELIST.ZIP !secret\n"));
    writeFile(outb + "00010002.clo", "");
    writeFile(in + "FILES.ZIP", "0123456789");
    writeFile(in + "news.001", "x");
    writeFile(sent + "20270103.sent",
              outb + "00010003.req\nDIFF.ZIP !other\n");
  }
};

TEST(StatusCliTest, SampleNodeAsTableAndValidJson) {
  StatusNode n;
  n.layOut();
  const RunResult table = n.run({});
  EXPECT_EQ(table.exitCode, 0);
  EXPECT_EQ(table.err, "");
  for (const char* line :
       {"00010002.req  node 2:1/2  flow file 00010002.clo (crash)\n",
        "  FILES.ZIP     arrived                     -           FILES.ZIP, "
        "10 bytes\n",
        "  FILES         magic                       -\n",
        "  NODELIST.ZIP  waiting to be sent          3\n",
        "  README.TXT    sent, no answer judged yet  1\n",
        "  NEWS.*        arrived                     -           news.001, 1 "
        "byte\n",
        "\n00010003.req  node 2:1/3  no flow file  (request file not in the "
        "outbound)\n"
        "  FILE      STATE                       TRIES LEFT  ARRIVED AS\n"
        "  DIFF.ZIP  sent, no answer judged yet  3\n",
        "  OLD.ZIP  1      at end\n"}) {
    EXPECT_NE(table.out.find(line), std::string::npos) << line << table.out;
  }
  EXPECT_EQ(table.out.find("secret"), std::string::npos);
  EXPECT_EQ(table.out.find("other"), std::string::npos);

  const RunResult json = n.run({"--json"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.out.find("secret"), std::string::npos);
  for (const char* entry :
       {"{\"file\": \"NODELIST.ZIP\", \"state\": \"queued\", \"arrivedAs\": "
        "[], \"counter\": null, \"triesLeft\": 3, \"inPendingFile\": true}",
        "{\"file\": \"README.TXT\", \"state\": \"sent\", \"arrivedAs\": [], "
        "\"counter\": 2, \"triesLeft\": 1, \"inPendingFile\": true}",
        "{\"file\": \"DIFF.ZIP\", \"state\": \"sent\", \"arrivedAs\": [], "
        "\"counter\": null, \"triesLeft\": 3, \"inPendingFile\": false}"}) {
    EXPECT_NE(json.out.find(entry), std::string::npos) << entry << json.out;
  }
  EXPECT_NE(json.out.find("\"version\": 3,"), std::string::npos);
  if (!fileExists("/usr/bin/python3"))
    GTEST_SKIP() << "python3 is not installed";
  const std::string document = n.dir / "status.json";
  writeFile(document, json.out);
  const RunResult tool =
      runProgram("/usr/bin/python3", {"-m", "json.tool", document});
  EXPECT_EQ(tool.exitCode, 0) << tool.err;
  const RunResult schema =
      runProgram("/usr/bin/python3", {QUILLMAR_STATUS_JSON_CHECK, document});
  EXPECT_EQ(schema.exitCode, 0) << schema.out << schema.err;

  // The schema holds the document to its form: each change below breaks it.
  const struct {
    const char* from;
    const char* to;
  } breaks[] = {
      {"\"version\": 3", "\"version\": 2"},
      {"\"pending\": true", "\"pending\": true, \"extra\": 1"},
      {"\"state\": \"queued\"", "\"state\": \"waiting\""},
      {"\"inPendingFile\": true", "\"inPendingFile\": 1"},
      {"\"maxCounter\": 3", "\"maxCounter\": null"},
      {"\"size\": 10}", "\"size\": -1}"},
      {"\"state\": \"arrived\", \"arrivedAs\": [{\"name\": \"FILES.ZIP\", "
       "\"size\": 10}]",
       "\"state\": \"arrived\", \"arrivedAs\": []"},
  };
  for (const auto& b : breaks) {
    SCOPED_TRACE(b.to);
    std::string broken = json.out;
    const std::size_t at = broken.find(b.from);
    ASSERT_NE(at, std::string::npos) << json.out;
    broken.replace(at, std::string(b.from).size(), b.to);
    writeFile(document, broken);
    const RunResult check =
        runProgram("/usr/bin/python3", {QUILLMAR_STATUS_JSON_CHECK, document});
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    EXPECT_EQ(check.out.rfind("schema deviation: ", 0), 0u) << check.out;
  }
}

// Every entry below the node's directory: kind, size, mode and
// modification time.
std::map<std::string, std::string> snapshot(const std::string& top) {
  std::map<std::string, std::string> seenEntries;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    // lstat records a link itself, not its target.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // The nanoseconds reveal a rewrite of the same size within one second. Access time is left
    // out, since merely reading a file may change it.
    seenEntries[e.path().string()] = std::to_string(st.st_mode) + " " +
                                     std::to_string(st.st_size) + " " +
                                     std::to_string(st.st_mtim.tv_sec) + "." +
                                     std::to_string(st.st_mtim.tv_nsec);
  }
  return seenEntries;
}

TEST(StatusCliTest, WritesNothing) {
  StatusNode n;
  n.layOut();
  const std::string tmpBefore = readFile(n.prog + "QUILLMAR.TMP");
  const auto before = snapshot(n.dir.path());
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {}, {"--json"}, {"--directories"}, {"--help"}, {"-q"}}) {
    n.run(args);
  }
  EXPECT_EQ(snapshot(n.dir.path()), before);
  EXPECT_EQ(readFile(n.prog + "QUILLMAR.TMP"), tmpBefore);
}

TEST(StatusCliTest, UnreadableFileOrDirectoryExitsOneNamingIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"prog/QUILLMAR.CFG", "prog/QUILLMAR.CFG"},
      {"prog/QUILLMAR.TMP", "prog/QUILLMAR.TMP"},
      {"prog/QUILLMAR.CNT", "prog/QUILLMAR.CNT"},
      {"outb.002/00010002.req", "outb.002/00010002.req"},
      {"in", "in/"},
      {"outb.002", "outb.002/"},
      {"sent", "sent/"},
      {"sent/20270103.sent", "sent/20270103.sent"},
  };
  for (const auto& [closed, named] : cases) {
    StatusNode n;
    n.layOut();
    ::chmod((n.dir / closed).c_str(), 0);
    const RunResult r = n.runUnprivileged({});
    EXPECT_EQ(r.exitCode, 1) << closed;
    EXPECT_EQ(r.out, "") << closed;
    EXPECT_EQ(r.err,
              "quillmar-status: " + (n.dir / named) + ": Permission denied\n")
        << closed;
  }
}

// A record of a file outside the outbound is a warning: it is left out,
// and the rest is shown.
TEST(StatusCliTest, RecordOutsideTheOutboundIsAWarning) {
  StatusNode n;
  n.layOut();
  writeFile(n.sent + "20270104.sent", "/etc/00010004.req\nPASSWD.ZIP\n");
  const RunResult r = n.run({"--json"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "quillmar-status: warning: " + n.sent +
                       "20270104.sent: /etc/00010004.req is no request file "
                       "of the outbound; left out\n");
  EXPECT_EQ(r.out.find("PASSWD"), std::string::npos);
  EXPECT_NE(r.out.find("\"DIFF.ZIP\""), std::string::npos);
}

TEST(StatusCliTest, BadOptionExitsTwo) {
  StatusNode n;
  const RunResult r = n.run({"--colour"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "quillmar-status: unknown option: --colour\n"
            "Usage: quillmar-status [--json | --directories]\n");
}

TEST(StatusCliTest, MissingPendingFileIsNothingPending) {
  // Without layOut there is no QUILLMAR.TMP, which counts as a normal state with exit code 0.
  StatusNode n;
  const RunResult r = n.run({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kNothingPendingLine);
  EXPECT_EQ(r.err, "");
  const RunResult json = n.run({"--json"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_NE(json.out.find("\"pending\": false,"), std::string::npos)
      << json.out;
}

// Every directory quillmar works in, one NUL-ended "<kind>\t<path>"
// record each, so that a script needs no listing meant for people: the
// directories of request files as IN walks binkd's trees (each domain's
// default zone first, then its zones by number, each followed by its point
// directories; aliases, other names and other directories left out), the
// inbounds, the transfer directory and SENTDIR. Without BINKDCONFIG the
// outbound and inbound alone; a path with blanks and tabs comes out whole.
TEST(StatusCliTest, DirectoriesAsQuillmarWorksInThem) {
  StatusNode n;
  const RunResult plain = n.run({"--directories"});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, std::string("outbound\t") + n.outb + '\0' +
                           "inbound\t" + n.in + '\0' + "sent\t" + n.sent +
                           '\0');

  const std::string trees = n.dir / "trees/";
  for (const char* d :
       {"outb/00010002.pnt", "OUTB.003/0002000A.PNT", "outb.015", "outb.xyz",
        "outb.000", "outbound", "outb/notapoint.pnt", "fsx", "fsx.015",
        "unsecure", "x fer\t1"}) {
    makeDir(trees + d);
  }
  writeFile(n.dir / "binkd.cfg",
            "domain fidonet " + trees + "outb 2\ndomain fido alias-for "
            "fidonet\ndomain fsxnet " + trees + "fsx 21\ninbound " + n.in +
                "\ninbound-nonsecure " + trees + "unsecure\n");
  n.config("BINKDCONFIG=" + n.dir / "binkd.cfg" + "\nMOVEFILES=" + trees +
           "x fer\t1\n");
  const RunResult r = n.run({"--directories"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string want;
  for (const std::string& record :
       {"outbound\t" + trees + "outb/",
        "outbound\t" + trees + "outb/00010002.pnt/",
        "outbound\t" + trees + "OUTB.003/",
        "outbound\t" + trees + "OUTB.003/0002000A.PNT/",
        "outbound\t" + trees + "outb.015/", "outbound\t" + trees + "fsx/",
        "outbound\t" + trees + "fsx.015/", "inbound\t" + n.in,
        "inbound-nonsecure\t" + trees + "unsecure/",
        "transfer\t" + trees + "x fer\t1/"}) {
    want += record + '\0';
  }
  EXPECT_EQ(r.out, want);

  // A directory of the trees that cannot be listed is a failure, and
  // nothing is written on standard output.
  ::chmod((trees + "OUTB.003").c_str(), 0);
  const RunResult closed = n.runUnprivileged({"--directories"});
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(closed.err, "quillmar-status: " + trees +
                            "OUTB.003/: Permission denied\n");
}

// Finding: Debian keeps the node passwords in /etc/binkd/binkd.inc,
// ftn:ftn 0600, so a member of group ftn got a bare "Permission denied"
// from quillmar-status and quillmar alike. The file is named, with whose
// it is and what to run instead: the program's own command line.
TEST(StatusCliTest, BinkdFileOfAnotherUserSaysWhomToRunAs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr unsigned kMember = 64012;
  StatusNode n;
  const std::string inc = n.dir / "binkd.inc";
  writeFile(n.dir / "binkd.cfg", "domain fidonet " + n.outb +
                                     " 2\ninbound " + n.in + "\ninclude " +
                                     inc + "\n");
  writeFile(inc, "node 2:1/2 - secret\n");
  n.config("BINKDCONFIG=" + n.dir / "binkd.cfg" + "\n");
  const std::string top = n.dir.path().substr(0, n.dir.path().size() - 1);
  for (const std::string& d : {top, n.prog, n.in, n.outb}) {
    ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
  }
  for (const std::string& b : {n.binary, n.prog + "quillmar"}) {
    ASSERT_EQ(::chmod(b.c_str(), 0755), 0);
  }
  // The program and its arguments, as a sysop types them.
  const std::vector<std::vector<std::string>> commands = {
      {"quillmar-status"}, {"quillmar-status", "--directories"},
      {"quillmar", "IN"},  {"quillmar", "OUT"},
      {"quillmar", "JLL"}};
  // Owner of binkd.inc | what follows "Permission denied". Root's file
  // leaves no other user to run as; the member's own file nobody to ask.
  const std::vector<std::pair<unsigned, std::string>> owners = {
      {65534, "; it belongs to nobody: run as nobody (runuser -u nobody -- "},
      {0, "; it belongs to root"},
      {kMember, ""}};
  for (const auto& [owner, note] : owners) {
    ASSERT_EQ(::chown(inc.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(inc.c_str(), owner == kMember ? 0 : 0600), 0);
    for (const std::vector<std::string>& command : commands) {
      std::string typed = command[0];
      for (std::size_t i = 1; i < command.size(); ++i) typed += " " + command[i];
      std::vector<std::string> run = command;
      run[0] = n.prog + command[0];
      const std::string line =
          command[0] + ": " + inc + ": Permission denied" + note +
          (owner == 65534 ? typed + ")" : "") + "\n";
      const RunResult r = runAsUser(kMember, kMember, run);
      EXPECT_EQ(r.exitCode, command[0] == "quillmar" ? 100 : 1) << line;
      EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }
  }
}

// Run through a link in another directory (as /usr/bin/quillmar-status),
// it still reads the working files beside the real executable.
TEST(StatusCliTest, LinkUsesTheDirectoryOfTheExecutable) {
  StatusNode n;
  n.layOut();
  makeDir(n.dir / "bin");
  // The bin directory holds nothing but the link, so looking beside the link would find no
  // configuration.
  fs::create_symlink(n.binary, n.dir / "bin/quillmar-status");
  const RunResult r = runProgram(n.dir / "bin/quillmar-status", {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Searching backwards from position 0 can match only at the very start of the output.
  EXPECT_EQ(r.out.rfind("Pending requests in " + n.prog + "QUILLMAR.TMP\n", 0),
            0u)
      << r.out;
}

}  // namespace
}  // namespace quillmar::testing
