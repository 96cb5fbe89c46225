#include "status/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "session/sent_records.h"
#include "test_support.h"

namespace quillmar {
namespace {

using testing::CaptureSink;
using testing::crlf;
using testing::FaultyFileSystem;
using testing::makeDir;
using testing::TempDir;
using testing::writeFile;

// A node as a sysop lays it out: the program directory with its working
// files, the inbound and a zone-numbered outbound (zone 2).
struct StatusNode {
  StatusNode() {
    for (const std::string& d : {prog, in, out, sent}) makeDir(d);
  }
  TempDir dir;
  std::string prog = dir / "prog/", in = dir / "in/", out = dir / "outb.002/",
              sent = dir / "sent/";
  WorkingPaths paths{prog + "QUILLMAR.CFG", prog + "QUILLMAR.TMP",
                     prog + "QUILLMAR.EXC", prog + "QUILLMAR.CNT"};

  void config(const std::string& extra) {
    writeFile(paths.configPath,
              crlf("INBOUND=" + in + "\nOUTBOUND=" + out + "\n" + extra));
  }
  void pending(const std::string& text) {
    writeFile(paths.pendingPath, crlf(text));
  }
  void counters(const std::string& text) {
    writeFile(paths.counterPath, crlf(text));
  }
  // A record of binkd's hook: the request file's path, then its lines.
  void sentRecord(const std::string& name, const std::string& requestPath,
                  const std::string& lines) {
    writeFile(sent + name, requestPath + "\n" + lines);
  }
};

// One of each state under a request file that the mailer still holds, and
// a second request file the mailer has already sent (deleted), which its
// hook recorded with a line that the next IN merges.
void layOutEveryState(StatusNode& n) {
  n.config("MAXCOUNTER=3\nSENTDIR=" + n.sent + "\n");
  n.pending(
      "##00010002.REQ\n"
      "FILES.ZIP\n"             // arrived, other letter case
      "FILES\n"                 // magic
      "NODELIST.ZIP !secret\n"  // the mailer lists the whole line again
      "README.TXT\n"            // missing, counter at its end
      "NEWS.*\n"                // a wildcard that matched
      "GONE.ZIP\n"              // missing, counter row 3
      "MISC.ZIP !pw\n"          // listed again without the password only
      "##0001000a.req\n"
      "X.ZIP !hidden\n");  // missing, no counter row yet, request file gone
  n.counters("README.TXT 1\nGONE.ZIP 3\nOLD.ZIP 2\n");
  // The first line is held already; the second only the record holds.
  n.sentRecord("0001.sent", n.out + "0001000a.req",
               "X.ZIP !hidden\nLATE.ZIP\n");
  writeFile(n.out + "00010002.REQ", crlf("nodelist.zip !SECRET\nMISC.ZIP\n"));
  writeFile(n.out + "00010002.hlo", "");
  writeFile(n.in + "files.zip", "hello");
  writeFile(n.in + "NEWS.001", "12345678");
  // A link counts as the file it points to, size included.
  writeFile(n.dir / "elsewhere.bin", "abc");
  std::filesystem::create_symlink(n.dir / "elsewhere.bin", n.in + "NEWS.002");
  makeDir(n.in + "README.TXT");  // a directory never counts as arrived
  writeFile(n.in + ".X.ZIP", "hidden names never count");
}

// A StatusEntry reduced to text, so that one ElementsAre covers name, state, tries and arrivals.
// Sizes are not kept here and need their own checks.
struct ExpectedEntry {
  std::string file, state, tries;
  std::vector<std::string> arrivedAs;
};

std::vector<ExpectedEntry> seen(const StatusReport& r,
                                const RequestFileStatus& group) {
  static const char* kStates[] = {"arrived", "magic", "queued", "sent"};
  std::vector<ExpectedEntry> out;
  for (const StatusEntry& e : group.entries) {
    ExpectedEntry x{std::string(entryName(r, e)),
                    kStates[static_cast<int>(e.state)],
                    triesText(e, r.maxCounter),
                    {}};
    for (const ArrivedFile& f : arrivedAs(group, e)) {
      x.arrivedAs.emplace_back(f.name);
    }
    out.push_back(x);
  }
  return out;
}

// ElementsAre compares through this operator, so a field added to ExpectedEntry goes unchecked
// until it is compared here as well.
bool operator==(const ExpectedEntry& a, const ExpectedEntry& b) {
  return a.file == b.file && a.state == b.state && a.tries == b.tries &&
         a.arrivedAs == b.arrivedAs;
}

// GoogleTest finds this function by argument-dependent lookup and uses it to print entries in
// failure messages, so it has to stay in the namespace of the type.
void PrintTo(const ExpectedEntry& e, std::ostream* os) {
  *os << e.file << " " << e.state << " " << e.tries << " "
      << ::testing::PrintToString(e.arrivedAs);
}

TEST(StatusTest, EveryStateOfANodeWithoutWritingAnything) {
  StatusNode n;
  layOutEveryState(n);
  FaultyFileSystem fs;  // fails nothing, records every write
  StatusReport r;
  StatusFailure failure;
  ASSERT_TRUE(collectStatus(fs, n.paths, r, failure)) << failure.reason;
  EXPECT_TRUE(fs.written.empty());

  ASSERT_TRUE(r.pending);
  EXPECT_EQ(r.maxCounter, 3);
  ASSERT_EQ(r.requestFiles.size(), 2u);
  const RequestFileStatus& first = r.requestFiles[0];
  EXPECT_EQ(first.name, "00010002.REQ");
  EXPECT_TRUE(first.present);
  ASSERT_TRUE(first.address);
  EXPECT_EQ(addressText(*first.address), "2:1/2");
  ASSERT_EQ(first.flowFiles.size(), 1u);
  EXPECT_EQ(first.flowFiles[0].name, "00010002.hlo");
  EXPECT_EQ(first.flowFiles[0].flavour, "hold");
  EXPECT_THAT(seen(r, first),
              ::testing::ElementsAre(
                  ExpectedEntry{"FILES.ZIP", "arrived", "-", {"files.zip"}},
                  ExpectedEntry{"FILES", "magic", "-", {}},
                  ExpectedEntry{"NODELIST.ZIP", "queued", "3", {}},
                  ExpectedEntry{"README.TXT", "sent", "at end", {}},
                  ExpectedEntry{"NEWS.*", "arrived", "-",
                                {"NEWS.001", "NEWS.002"}},
                  ExpectedEntry{"GONE.ZIP", "sent", "2", {}},
                  ExpectedEntry{"MISC.ZIP", "sent", "3", {}}));
  ASSERT_EQ(arrivedAs(first, first.entries[0]).size(), 1u);
  EXPECT_EQ(arrivedAs(first, first.entries[0])[0].size,
            5u);
  ASSERT_EQ(arrivedAs(first, first.entries[4]).size(), 2u);
  EXPECT_EQ(arrivedAs(first, first.entries[4])[0].size,
            8u);
  EXPECT_EQ(arrivedAs(first, first.entries[4])[1].size,
            3u);

  const RequestFileStatus& second = r.requestFiles[1];
  EXPECT_FALSE(second.present);
  EXPECT_TRUE(second.flowFiles.empty());
  ASSERT_TRUE(second.address);
  EXPECT_EQ(addressText(*second.address), "2:1/10");
  EXPECT_THAT(
      seen(r, second),
      ::testing::ElementsAre(ExpectedEntry{"X.ZIP", "sent", "3", {}},
                             ExpectedEntry{"LATE.ZIP", "sent", "3", {}}));
  EXPECT_TRUE(second.entries[0].inPendingFile);
  EXPECT_FALSE(second.entries[1].inPendingFile);
  EXPECT_TRUE(r.warnings.empty());

  ASSERT_EQ(r.notPending.size(), 1u);
  EXPECT_EQ(r.notPending[0], (CounterEntry{"OLD.ZIP", 2}));

  // Passwords are part of the request line only, never of what is shown.
  for (const std::string& text : {formatTable(r), formatJson(r)}) {
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  }
}

TEST(StatusTest, TableIsAlignedPlainText) {
  StatusNode n;
  layOutEveryState(n);
  FaultyFileSystem fs;
  StatusReport r;
  StatusFailure failure;
  ASSERT_TRUE(collectStatus(fs, n.paths, r, failure));
  const std::string node = n.dir.path();
  EXPECT_EQ(
      formatTable(r),
      "Pending requests in " + node +
          "prog/QUILLMAR.TMP\n"
          "inbound " +
          node + "in/, outbound " + node +
          "outb.002/, MAXCOUNTER 3\n"
          "\n"
          "00010002.REQ  node 2:1/2  flow file 00010002.hlo (hold)\n"
          "  FILE          STATE                       TRIES LEFT  ARRIVED AS\n"
          "  FILES.ZIP     arrived                     -           files.zip, "
          "5 bytes\n"
          "  FILES         magic                       -\n"
          "  NODELIST.ZIP  waiting to be sent          3\n"
          "  README.TXT    sent, no answer judged yet  at end\n"
          "  NEWS.*        arrived                     -           NEWS.001, "
          "8 bytes, and 1 more\n"
          "  GONE.ZIP      sent, no answer judged yet  2\n"
          "  MISC.ZIP      sent, no answer judged yet  3\n"
          "\n"
          "0001000a.req  node 2:1/10  no flow file  (request file not in "
          "the outbound)\n"
          "  FILE      STATE                       TRIES LEFT  ARRIVED AS\n"
          "  X.ZIP     sent, no answer judged yet  3\n"
          "  LATE.ZIP  sent, no answer judged yet  3\n"
          "\n"
          "Counter rows of names no longer pending:\n"
          "  NAME     COUNT  TRIES LEFT\n"
          "  OLD.ZIP  2      1\n");
}

// An arrived file's size is its own look's; a link, or a name that could
// not be looked at, is opened for it; what neither tells is unknown, never
// a failure.
TEST(StatusTest, SizesOfArrivedFilesAndWhatALookThatFailsGives) {
  using Op = FaultyFileSystem::Op;
  constexpr std::uint64_t kUnknown = ArrivedFile::kUnknownSize;
  struct Case {
    std::set<Op> failing;
    std::string pathPart;
    std::vector<std::uint64_t> sizes;  // files.zip, NEWS.001, NEWS.002
  } const cases[] = {
      {{}, "", {5, 8, 3}},
      {{Op::EntryInfo}, "files.zip", {5, 8, 3}},
      {{Op::EntryInfo, Op::OpenRead}, "files.zip", {kUnknown, 8, 3}},
      {{Op::Length}, "/in/", {5, 8, kUnknown}},
      {{Op::OpenRead}, "NEWS.002", {5, 8, kUnknown}},
  };
  StatusNode n;
  layOutEveryState(n);
  for (const Case& c : cases) {
    FaultyFileSystem fs;
    fs.failing = c.failing;
    fs.failingPathPart = c.pathPart;
    StatusReport r;
    StatusFailure failure;
    ASSERT_TRUE(collectStatus(fs, n.paths, r, failure)) << failure.reason;
    std::vector<std::uint64_t> sizes;
    for (const ArrivedFile& f : r.requestFiles.at(0).arrived) {
      sizes.push_back(f.size);
    }
    EXPECT_EQ(sizes, c.sizes) << c.pathPart;
  }
}

// binkd's hook records what it sends before the next IN merges it: each
// line shows once, under its request file's block, in the state it is in.
TEST(StatusTest, HookRecordLinesShowOnceInTheirBlock) {
  StatusNode n;
  n.config("MAXCOUNTER=3\nSENTDIR=" + n.sent + "\n");
  n.pending("##00010002.req\nA.ZIP\n##00010003.req\nC.ZIP\n");
  n.counters("M.ZIP 2\n");
  // binkd's session with 1/1 failed: its request file still lists N.ZIP.
  writeFile(n.out + "00010001.req", "N.ZIP\n");
  // A.ZIP is held already; a.zip is another line; a header line is none.
  n.sentRecord("a.sent", n.out + "00010002.req",
               "A.ZIP\r\nB.ZIP !pw\n##00010003.req\na.zip\n");
  n.sentRecord("b.sent", n.out + "00010002.req", "B.ZIP !pw\n");
  n.sentRecord("c.sent", n.out + "00010001.req", "N.ZIP\nM.ZIP");
  n.sentRecord("d.sent", n.dir / "elsewhere/00010009.req", "Z.ZIP\n");
  n.sentRecord("e.sent", n.out + "00010002.clo", "Z.ZIP\n");

  PosixFileSystem posix;
  CaptureSink sink;
  ASSERT_EQ(runStatus({"--json"}, posix, n.prog + "quillmar-status", sink,
                      sink), 0);
  EXPECT_EQ(sink.err,
            "quillmar-status: warning: " + n.sent + "d.sent: " +
                n.dir / "elsewhere/00010009.req" +
                " is no request file of the outbound; left out\n"
                "quillmar-status: warning: " + n.sent + "e.sent: " + n.out +
                "00010002.clo is no request file of the outbound; left out\n");
  EXPECT_NE(sink.out.find("{\"file\": \"B.ZIP\", \"state\": \"sent\", "
                          "\"arrivedAs\": [], \"counter\": null, "
                          "\"triesLeft\": 3, \"inPendingFile\": false}"),
            std::string::npos)
      << sink.out;
  EXPECT_EQ(sink.out.find("!pw"), std::string::npos);

  for (const bool pendingFile : {true, false}) {
    if (!pendingFile) std::filesystem::remove(n.paths.pendingPath);
    PosixFileSystem fs;
    StatusReport r;
    StatusFailure failure;
    ASSERT_TRUE(collectStatus(fs, n.paths, r, failure)) << failure.reason;
    EXPECT_TRUE(r.pending);
    EXPECT_EQ(r.warnings.size(), 2u);
    EXPECT_TRUE(r.notPending.empty());  // M.ZIP is pending
    std::vector<std::string> blocks;
    for (const RequestFileStatus& g : r.requestFiles) {
      std::string text = g.name + ":";
      for (const StatusEntry& e : g.entries) {
        text += " " + std::string(entryName(r, e)) + (e.inPendingFile ? "" : "+") + "=" +
                (e.state == EntryState::Queued ? "queued" : "sent");
      }
      blocks.push_back(text);
    }
    // Blocks QUILLMAR.TMP lacks follow its own, by name.
    const std::vector<std::string> expected =
        pendingFile ? std::vector<std::string>{"00010002.req: A.ZIP=sent "
                                               "B.ZIP+=sent a.zip+=sent",
                                               "00010003.req: C.ZIP=sent",
                                               "00010001.req: N.ZIP+=queued "
                                               "M.ZIP+=sent"}
                    : std::vector<std::string>{"00010001.req: N.ZIP+=queued "
                                               "M.ZIP+=sent",
                                               "00010002.req: A.ZIP+=sent "
                                               "B.ZIP+=sent a.zip+=sent"};
    EXPECT_EQ(blocks, expected);
  }
}

// With binkd's domain table a record names a request file of any zone or
// point directory of the trees, by binkd's own path: it is shown under
// the header IN gives it, found from the directories IN lists.
TEST(StatusTest, HookRecordsOfEveryTreeTakeInsHeaders) {
  StatusNode n;
  for (const char* d : {"outb/", "outb/139c03e7.pnt/", "outb.001/", "outb.zzz/",
                        "fsxnet/", "other/"}) {
    makeDir(n.dir / d);
  }
  writeFile(n.dir / "binkd.cfg",
            "domain fidonet " + n.dir / "outb" + " 2\n"
            "domain fsxnet " + n.dir / "fsxnet/" + " 21\n"
            "domain fsx alias-for fsxnet\n"
            "inbound " + n.in + "\n");
  writeFile(n.paths.configPath, crlf("BINKDCONFIG=" + n.dir / "binkd.cfg" +
                                     "\nSENTDIR=" + n.sent + "\n"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"outb/139c03e7.req", "139c03e7.req"},
      {"outb/139c03e7.pnt/00000001.req",
       "fidonet/outb/139c03e7.pnt/00000001.req"},
      {"outb.001/00020003.req", "fidonet/outb.001/00020003.req"},
      {"fsxnet/00010064.req", "fsxnet/fsxnet/00010064.req"},
      {"outb.zzz/00010002.req", ""},  // no zone's directory
      {"other/00010002.req", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    n.sentRecord(std::to_string(i) + ".sent", n.dir / cases[i].first,
                 "F.ZIP\n");
  }
  PosixFileSystem fs;
  StatusReport r;
  StatusFailure failure;
  ASSERT_TRUE(collectStatus(fs, n.paths, r, failure)) << failure.reason;
  std::set<std::string> shown;
  for (const RequestFileStatus& g : r.requestFiles) shown.insert(g.name);

  OutboundList trees;
  std::string failedDir;
  ASSERT_TRUE(listOutbounds(fs, r.outboundDir, &r.binkd, trees, failedDir));
  std::set<std::string> expected;
  for (const auto& [path, header] : cases) {
    std::string inHeader;
    EXPECT_EQ(sentRecordHeader(fs, trees, n.dir / path, inHeader),
              !header.empty())
        << path;
    if (!header.empty()) {
      EXPECT_EQ(inHeader, header) << path;
      expected.insert(header);
    }
  }
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(r.warnings.size(), 2u);
}

TEST(StatusTest, TriesLeftFollowTheCounterRows) {
  struct Case {
    std::string maxCounter, counters, tries;
    std::optional<int> triesLeft;
  };
  const Case cases[] = {
      {"3", "", "3", 3},                   // no row: MAXCOUNTER requests
      {"3", "MISS.ZIP 3\n", "2", 2},       // the row counts one down each time
      {"3", "miss.zip 2\n", "1", 1},       // rows match in any letter case
      {"3", "MISS.ZIP 1\n", "at end", 0},  // at 1 the next OUT stops
      {"3", "MISS.ZIP 0\n", "at end", 0},
      {"3", "MISS.ZIP 5\nMISS.ZIP 1\n", "at end", 0},  // any row at its end
      {"", "MISS.ZIP 2\n", "endless", std::nullopt},   // rows unused
  };
  for (const Case& c : cases) {
    StatusNode n;
    n.config(c.maxCounter.empty() ? "" : "MAXCOUNTER=" + c.maxCounter + "\n");
    n.pending("##00010002.req\nMISS.ZIP\n");
    n.counters(c.counters);
    PosixFileSystem fs;
    StatusReport r;
    StatusFailure failure;
    ASSERT_TRUE(collectStatus(fs, n.paths, r, failure));
    const StatusEntry& e = r.requestFiles.at(0).entries.at(0);
    EXPECT_EQ(triesText(e, r.maxCounter), c.tries) << c.counters;
    EXPECT_EQ(triesLeft(e, r.maxCounter), c.triesLeft) << c.counters;
    EXPECT_TRUE(r.notPending.empty());
  }
}

TEST(StatusTest, NodeAddressFromOutboundNames) {
  struct Case {
    std::string outbound, request, address;  // "" for none
  };
  // The zone needs exactly three hexadecimal digits: 01f is 31, while .2 and .00g only drop the
  // zone. The request name needs exactly eight: 139c0abc gives 5020 and 2748, while nine digits or
  // a letter g give no address at all.
  const Case cases[] = {
      {"/srv/outb/", "00010002.req", "1/2"},  // default zone: left out
      {"/srv/outb.002/", "00010002.REQ", "2:1/2"},
      {"/srv/OUTB.01f", "139c0abc.req", "31:5020/2748"},
      {"/srv/outb.2/", "00010002.req", "1/2"},  // not a zone extension
      {"/srv/outb.00g/", "00010002.req", "1/2"},
      {"/srv/outb.002/", "0001000g.req", ""},  // not hexadecimal
      {"/srv/outb.002/", "FILES.req", ""},
      {"/srv/outb.002/", "000100020.req", ""},
  };
  for (const Case& c : cases) {
    const std::optional<NodeAddress> a = nodeAddress(c.outbound, c.request);
    // No address and an empty string compare alike here, which lets the table write "" for a name
    // that must be rejected.
    EXPECT_EQ(a ? addressText(*a) : "", c.address) << c.outbound << c.request;
  }
}

TEST(StatusTest, MissingOrEmptyPendingFileIsNothingPending) {
  // The pending file is left out in the first pass and written without any text in the second.
  // Both must give the same report, and counter rows are listed even then; OLD.ZIP is endless
  // because the configuration sets no MAXCOUNTER.
  for (const bool exists : {false, true}) {
    StatusNode n;
    n.config("");
    n.counters("OLD.ZIP 2\n");
    if (exists) n.pending("");
    PosixFileSystem fs;
    StatusReport r;
    StatusFailure failure;
    ASSERT_TRUE(collectStatus(fs, n.paths, r, failure));
    EXPECT_FALSE(r.pending);
    EXPECT_EQ(formatTable(r),
              std::string(kNothingPending) +
                  "\n\nCounter rows of names no longer pending:\n"
                  "  NAME     COUNT  TRIES LEFT\n"
                  "  OLD.ZIP  2      endless\n");
  }
}

// A read error is never taken for an absent file or directory.
TEST(StatusTest, ReadErrorsFailWithThePathAndReason) {
  struct Case {
    FaultyFileSystem::Op op;
    std::string pathPart, expectedPath;
  };
  StatusNode n;
  layOutEveryState(n);
  const Case cases[] = {
      {FaultyFileSystem::Op::Read, "QUILLMAR.CFG", n.paths.configPath},
      {FaultyFileSystem::Op::Read, "QUILLMAR.TMP", n.paths.pendingPath},
      {FaultyFileSystem::Op::OpenRead, "QUILLMAR.CNT", n.paths.counterPath},
      {FaultyFileSystem::Op::Read, "00010002.REQ", n.out + "00010002.REQ"},
      {FaultyFileSystem::Op::ListDirectory, "/in/", n.in},
      {FaultyFileSystem::Op::ListDirectory, "/outb.002/", n.out},
      {FaultyFileSystem::Op::ListDirectory, "/sent/", n.sent},
      {FaultyFileSystem::Op::Read, "0001.sent", n.sent + "0001.sent"},
  };
  for (const Case& c : cases) {
    FaultyFileSystem fs;
    fs.failing = {c.op};
    fs.failingPathPart = c.pathPart;
    StatusReport r;
    StatusFailure failure;
    EXPECT_FALSE(collectStatus(fs, n.paths, r, failure)) << c.pathPart;
    EXPECT_EQ(failure.path, c.expectedPath);
    EXPECT_EQ(failure.reason, std::strerror(EIO)) << c.pathPart;
  }
}

// The outbound and the inbounds are listed, and request files read,
// while other work goes on: what fails is still told as a pass through
// them in order meets it, and a request file the walk never needs to read
// (every line of it arrived) fails nothing.
TEST(StatusTest, FailuresComeOutInTheOrderOfThePass) {
  StatusNode n;
  n.config("");
  n.pending("##00010002.REQ\nFILES.ZIP\n");
  n.counters("");
  writeFile(n.out + "00010002.REQ", "FILES.ZIP\n");
  writeFile(n.in + "FILES.ZIP", "x");
  {
    // Every directory of the node fails to list: the outbound comes first.
    FaultyFileSystem fs;
    fs.failing = {FaultyFileSystem::Op::ListDirectory};
    fs.failingPathPart = n.dir.path();
    StatusReport r;
    StatusFailure failure;
    EXPECT_FALSE(collectStatus(fs, n.paths, r, failure));
    EXPECT_EQ(failure.path, n.out);
  }
  FaultyFileSystem fs;
  fs.failing = {FaultyFileSystem::Op::Read};
  fs.failingPathPart = "00010002.REQ";
  StatusReport r;
  StatusFailure failure;
  ASSERT_TRUE(collectStatus(fs, n.paths, r, failure))
      << failure.path << ": " << failure.reason;
  ASSERT_EQ(r.requestFiles.size(), 1u);
  EXPECT_EQ(seen(r, r.requestFiles[0]),
            (std::vector<ExpectedEntry>{{"FILES.ZIP", "arrived", "-", {"FILES.ZIP"}}}));
}

TEST(StatusTest, ConfigurationFailuresNameTheReason) {
  StatusNode n;
  PosixFileSystem fs;
  StatusReport r;
  StatusFailure failure;
  // No configuration has been written at this point, so opening it gives ENOENT and the failure
  // names the configuration file itself.
  EXPECT_FALSE(collectStatus(fs, n.paths, r, failure));
  EXPECT_EQ(failure.path, n.paths.configPath);
  EXPECT_EQ(failure.reason, std::strerror(ENOENT));

  // Here the configuration is readable but its inbound does not exist. The failure names that
  // directory as the line spells it, without a slash added.
  writeFile(n.paths.configPath, crlf("INBOUND=" + n.dir.path() + "nowhere\n"));
  EXPECT_FALSE(collectStatus(fs, n.paths, r, failure));
  EXPECT_EQ(failure.path, n.dir.path() + "nowhere");
  EXPECT_EQ(failure.reason, std::strerror(ENOENT));

  // Replaces the previous configuration. A missing line has no errno to report, so the reason is a
  // text of its own and the path is again the configuration file.
  writeFile(n.paths.configPath, crlf("OUTBOUND=" + n.out + "\n"));
  EXPECT_FALSE(collectStatus(fs, n.paths, r, failure));
  EXPECT_EQ(failure.path, n.paths.configPath);
  EXPECT_EQ(failure.reason, "no INBOUND= line");
}

TEST(StatusTest, HostileNamesStayPlainTextAndValidJson) {
  StatusNode n;
  n.config("");
  n.pending("##00010002.req\nA\"B\\C\x1b[31m\xff.ZIP\n");
  PosixFileSystem fs;
  StatusReport r;
  StatusFailure failure;
  ASSERT_TRUE(collectStatus(fs, n.paths, r, failure)) << failure.reason;
  EXPECT_NE(formatTable(r).find("  A\"B\\C?[31m\xEF\xBF\xBD.ZIP  sent, no"),
            std::string::npos)
      << formatTable(r);
  EXPECT_NE(formatJson(r).find("\"A\\\"B\\\\C\\u001b[31m\xEF\xBF\xBD.ZIP\""),
            std::string::npos)
      << formatJson(r);
}

TEST(StatusTest, OptionsAndExitCodes) {
  PosixFileSystem fs;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string outStart, err;
  };
  const Case cases[] = {
      {{"--version"}, 0, std::string("quillmar-status ") + QUILLMAR_VERSION + "\n", ""},
      {{"--help"}, 0, "Usage: quillmar-status [--json | --directories]\n", ""},
      {{"--json", "-x"},
       2,
       "",
       "quillmar-status: unknown option: -x\nUsage: quillmar-status "
       "[--json | --directories]\n"},
      {{"OUT"},
       2,
       "",
       "quillmar-status: unknown option: OUT\nUsage: quillmar-status "
       "[--json | --directories]\n"},
      {{"--directories", "--json"},
       2,
       "",
       "quillmar-status: --json and --directories exclude each other\n"
       "Usage: quillmar-status [--json | --directories]\n"},
  };
  for (const Case& c : cases) {
    CaptureSink sink;
    EXPECT_EQ(runStatus(c.args, fs, "/nonexistent/quillmar-status", sink, sink),
              c.code);
    EXPECT_EQ(sink.out.substr(0, c.outStart.size()), c.outStart);
    EXPECT_EQ(sink.err, c.err);
  }
}

// An in-memory file system that counts what is listed and opened and
// refuses every change.
class MemoryFileSystem final : public FileSystem {
 public:
  // Maps a full path to its contents. The sorted order matters: listDirectory finds the files of
  // one directory as a single run of keys.
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;  // each ending with "/"
  // Calls per path as the caller spelled it. listings and infos also count calls that fail, opens
  // only those that succeed.
  std::map<std::string, int> listings, opens, infos;
  // Listed, but deleted before they are opened (as by a running mailer).
  std::set<std::string> vanishing;
  int changes = 0;

  // Accepts a directory with or without its final slash. A vanishing file is already Missing here,
  // although listDirectory still returns it.
  FileKind kind(const std::string& path) override {
    if (files.count(path) != 0 && vanishing.count(path) == 0) {
      return FileKind::Regular;
    }
    const std::string d =
        path.empty() || path.back() != '/' ? path + "/" : path;
    return dirs.count(d) != 0 ? FileKind::Directory : FileKind::Missing;
  }
  // dir must end with a slash, as the entries of dirs do; otherwise the call fails with ENOENT.
  // Subdirectories are not returned, only files.
  bool listDirectory(const std::string& dir,
                     std::vector<DirEntry>& entries) override {
    ++listings[dir];
    entries.clear();
    if (dirs.count(dir) == 0) {
      errno = ENOENT;
      return false;
    }
    // Starts at the first key not below dir and stops at the first without that prefix, so only
    // this directory's part of the map is visited. A further slash in the rest of the name means a
    // file deeper down, which is skipped.
    for (auto it = files.lower_bound(dir);
         it != files.end() && it->first.compare(0, dir.size(), dir) == 0;
         ++it) {
      const std::string name = it->first.substr(dir.size());
      if (name.find('/') == std::string::npos) {
        entries.push_back({name, FileKind::Regular});
      }
    }
    return true;
  }
  FileHandle open(const std::string& path, OpenMode mode) override {
    if (mode != OpenMode::Read) return refuse();
    const auto it = files.find(path);
    if (it == files.end() || vanishing.count(path) != 0) {
      errno = ENOENT;
      return kNoFile;
    }
    ++opens[path];
    // The handle is the index of this element. Every open adds one with its own position, so two
    // handles on the same file read independently.
    handles_.push_back({&it->second, 0});
    return static_cast<FileHandle>(handles_.size() - 1);
  }
  FileHandle createUnique(const std::string&, std::string&) override {
    return refuse();
  }
  bool entryInfo(const std::string& path, EntryInfo& info) override {
    ++infos[path];
    const auto it = files.find(path);
    if (it == files.end() || vanishing.count(path) != 0) {
      errno = ENOENT;
      return false;
    }
    info = EntryInfo{};
    info.isRegular = true;
    info.size = it->second.size();
    return true;
  }
  std::uint32_t userId() override { return 0; }
  // Returns 0 at the end of the text, as a real read does. pos never passes the text size, so the
  // subtraction cannot wrap: 5 bytes read through a buffer of 4 give 4, then 1, then 0.
  std::int64_t read(FileHandle f, char* buffer, std::size_t size) override {
    Handle& h = handles_.at(f);
    const std::size_t n = std::min(size, h.text->size() - h.pos);
    h.text->copy(buffer, n, h.pos);
    h.pos += n;
    return static_cast<std::int64_t>(n);
  }
  // Comparing with 0 turns the result of refuse() into false, which relies on kNoFile not being 0,
  // the first handle that open gives out.
  bool write(FileHandle, std::string_view) override { return refuse() == 0; }
  bool sync(FileHandle) override { return refuse() == 0; }
  // Nothing is released: handles_ only grows, so the indices of other open handles stay valid.
  bool close(FileHandle) override { return true; }
  bool tryLock(FileHandle) override { return refuse() == 0; }
  bool length(FileHandle f, std::uint64_t& bytes) override {
    bytes = handles_.at(f).text->size();
    return true;
  }
  bool modificationTime(FileHandle, FileTime&) override { return false; }
  bool access(const std::string&, FileAccess&) override { return false; }
  bool makeDirectory(const std::string&) override { return refuse() == 0; }
  bool setGroup(FileHandle, std::uint32_t) override { return refuse() == 0; }
  bool setMode(FileHandle, std::uint32_t) override { return refuse() == 0; }
  std::uint32_t creationMask() override { return 022; }
  bool setModificationTime(const std::string&, FileTime) override {
    return refuse() == 0;
  }
  bool identity(const std::string&, FileId&) override { return false; }
  // EINVAL is what POSIX readlink reports for a path that is not a symbolic link, and this file
  // system holds no links.
  bool readLink(const std::string&, std::string&) override {
    errno = EINVAL;
    return false;
  }
  bool remove(const std::string&) override { return refuse() == 0; }
  bool rename(const std::string&, const std::string&) override {
    return refuse() == 0;
  }
  bool renameNoReplace(const std::string&, const std::string&) override {
    return refuse() == 0;
  }
  bool exchange(const std::string&, const std::string&) override {
    return refuse() == 0;
  }
  bool touch(const std::string&) override { return refuse() == 0; }
  bool syncDirectory(const std::string&) override { return refuse() == 0; }

 private:
  struct Handle {
    // Points into the files map, whose elements keep their address when others are added. Erasing
    // a file while a handle is open would leave this dangling.
    const std::string* text;
    std::size_t pos;
  };
  // Single exit for refused calls: it counts the attempt, so a test can demand that changes is 0,
  // and sets the errno of a read-only file system.
  FileHandle refuse() {
    ++changes;
    errno = EROFS;
    return kNoFile;
  }
  std::vector<Handle> handles_;
};

// 6,000 pending names against 20,000 inbound files: one listing of each
// directory, every request file read once (also one that a record of
// binkd's hook adds to), and each arrived file looked at once, never
// opened.
TEST(StatusTest, LargeNodeIsOneListingEachAndOneLookPerFile) {
  MemoryFileSystem fs;
  fs.dirs = {"/", "/n/", "/n/prog/", "/n/in/", "/n/outb/", "/n/sent/"};
  fs.files["/n/prog/QUILLMAR.CFG"] =
      "INBOUND=/n/in\r\nOUTBOUND=/n/outb\r\nMAXCOUNTER=3\r\n"
      "SENTDIR=/n/sent\r\n";
  // One line QUILLMAR.TMP holds, one it does not.
  fs.files["/n/sent/1.sent"] = "/n/outb/00000001.req\nM00104.ZIP\nLATE.ZIP\n";
  char name[32];
  for (int i = 0; i < 20000; ++i) {
    std::snprintf(name, sizeof name, "F%05d.ZIP", i);
    fs.files[std::string("/n/in/") + name] = "x";
  }
  std::string pending, counters;
  for (int r = 0; r < 60; ++r) {
    std::snprintf(name, sizeof name, "%08x.req", r);
    pending += std::string("##") + name + "\r\n";
    std::string request;
    for (int e = 0; e < 100; ++e) {
      const int i = r * 100 + e;
      // Every third name arrived; a few are patterns; the rest are missing,
      // half of them listed again by the mailer.
      if (e == 1) {
        std::snprintf(name, sizeof name, "F%03d*.ZIP", r);
      } else {
        std::snprintf(name, sizeof name, i % 3 == 0 ? "f%05d.zip" : "M%05d.ZIP",
                      i);
      }
      pending += std::string(name) + "\r\n";
      if (i % 2 == 0) request += std::string(name) + "\r\n";
      if (i % 5 == 0) counters += std::string(name) + " 2\r\n";
    }
    std::snprintf(name, sizeof name, "%08x.REQ", r);
    fs.files[std::string("/n/outb/") + name] = request;
  }
  // A last request file asks again for files the first one found.
  pending += "##ffffffff.req\r\nf00000.zip\r\nF000*.ZIP\r\n";
  fs.files["/n/prog/QUILLMAR.TMP"] = pending;
  fs.files["/n/prog/QUILLMAR.CNT"] = counters;

  const WorkingPaths paths = workingPaths("/n/prog/quillmar-status");
  StatusReport r;
  StatusFailure failure;
  ASSERT_TRUE(collectStatus(fs, paths, r, failure)) << failure.reason;

  std::size_t entries = 0, arrived = 0;
  for (const RequestFileStatus& g : r.requestFiles) {
    entries += g.entries.size();
    for (const StatusEntry& e : g.entries) {
      arrived += e.state == EntryState::Arrived ? 1 : 0;
    }
  }
  EXPECT_EQ(entries, 6003u);
  // Patterns arrive; every third name; the last request file's two.
  EXPECT_EQ(arrived, 2000u + 60u - 20u + 2u);
  EXPECT_EQ(fs.listings["/n/in/"], 1);
  EXPECT_EQ(fs.listings["/n/outb/"], 1);
  EXPECT_EQ(fs.listings["/n/sent/"], 1);
  for (const auto& [path, count] : fs.opens) {
    EXPECT_EQ(count, 1) << path;
    EXPECT_NE(path.rfind("/n/in/", 0), 0u) << path;
  }
  EXPECT_EQ(fs.opens.size(), 60u + 4u);  // request, working, record files
  // The patterns F000*.ZIP to F059*.ZIP cover every inbound name up to
  // F05999.ZIP, the arrived names among them too, and the last request
  // file finds some again: still one look each.
  EXPECT_EQ(fs.infos.size(), 6000u);
  for (const auto& [path, count] : fs.infos) EXPECT_EQ(count, 1) << path;
  EXPECT_EQ(fs.changes, 0);
}

// More arrived files than one batch of looks takes, some found again by a
// later entry: every arrived file shows its own size.
TEST(StatusTest, SizesStayWithTheirFilesAcrossBatches) {
  MemoryFileSystem fs;
  fs.dirs = {"/", "/n/", "/n/prog/", "/n/in/", "/n/outb/"};
  fs.files["/n/prog/QUILLMAR.CFG"] = "INBOUND=/n/in\r\nOUTBOUND=/n/outb\r\n";
  std::string pending = "##00000001.req\r\n";
  char name[32];
  for (int i = 0; i < 40000; ++i) {
    std::snprintf(name, sizeof name, "F%05d.ZIP", i);
    fs.files[std::string("/n/in/") + name] = std::string(i % 13, 'x');
    pending += std::string(name) + "\r\n";
  }
  // Found again: the last ones, and one of the first batch.
  pending += "##00000002.req\r\nF3999*.ZIP\r\nf00007.zip\r\n";
  fs.files["/n/prog/QUILLMAR.TMP"] = pending;

  StatusReport r;
  StatusFailure failure;
  ASSERT_TRUE(
      collectStatus(fs, workingPaths("/n/prog/quillmar-status"), r, failure))
      << failure.reason;
  std::size_t arrived = 0;
  for (const RequestFileStatus& g : r.requestFiles) {
    for (const ArrivedFile& f : g.arrived) {
      ++arrived;
      const int i = std::stoi(std::string(f.name.substr(1, 5)));
      ASSERT_EQ(f.size, static_cast<std::uint64_t>(i % 13)) << f.name;
    }
  }
  EXPECT_EQ(arrived, 40000u + 10u + 1u);
  EXPECT_EQ(fs.infos.size(), 40000u);
}

// The mailer deletes a request file it has sent at any time, also between
// the listing and the reading: it is gone, not unreadable.
TEST(StatusTest, RequestFileDeletedMeanwhileListsNothing) {
  MemoryFileSystem fs;
  fs.dirs = {"/", "/n/", "/n/prog/", "/n/in/", "/n/outb/"};
  fs.files["/n/prog/QUILLMAR.CFG"] = "INBOUND=/n/in\r\nOUTBOUND=/n/outb\r\n";
  fs.files["/n/prog/QUILLMAR.TMP"] = "##00010002.req\r\nFILES.ZIP\r\n";
  fs.files["/n/outb/00010002.req"] = "FILES.ZIP\r\n";
  fs.vanishing = {"/n/outb/00010002.req"};
  StatusReport r;
  StatusFailure failure;
  ASSERT_TRUE(
      collectStatus(fs, workingPaths("/n/prog/quillmar-status"), r, failure))
      << failure.path << ": " << failure.reason;
  EXPECT_EQ(r.requestFiles.at(0).entries.at(0).state, EntryState::Sent);
}

}  // namespace
}  // namespace quillmar
