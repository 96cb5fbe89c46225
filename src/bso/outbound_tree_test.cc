/*
 * Checks the reading of binkd's configuration and the outbound directory code that works from the
 * resulting domain table. The configuration tests write real files into a temporary directory,
 * parse them with readBinkdConfig and then query the filled BinkdConfig. The tree tests fill the
 * domain table by hand, so they do not depend on the parser, and hand it to listOutbounds or
 * resolveHeader. An OutboundList refers to that table by pointer, so the table is declared before
 * the list and has to outlive it. Counted and failing file operations come from FaultyFileSystem.
 */
#include "bso/outbound_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bso/binkd_config.h"
#include "test_support.h"

namespace quillmar {
namespace {

using testing::makeDir;
using testing::TempDir;
using testing::writeFile;

TEST(BinkdConfig, ReadsDomainsAliasesInboundsAndIncludes) {
  TempDir dir;
  // The lines mix what the parser has to accept: a CR LF end, leading blanks, an upper-case
  // keyword, a trailing comment and quoted words with blanks in them.
  writeFile(dir / "binkd.cfg",
            "# comment line\r\n"
            "  DOMAIN fidonet " + dir / "ftn/outb/" + " 2 # trailing comment\n"
            "domain fido alias-for fidonet\n"
            "domain fsx2 alias-for fido\n"
            "domain \"fsx net\" \"" + dir / "with blank/fsx" + "\" 21\n"
            "domain pascal d:\\\\fido\\\\pascalne 115\n"
            "address 2:5020/999@fidonet\n"
            "Include " + dir / "binkd.inc" + "\n");
  writeFile(dir / "binkd.inc", "inbound " + dir / "in" + "\n");
  PosixFileSystem fs;
  BinkdConfig c;
  BinkdConfigFailure failure;
  ASSERT_TRUE(readBinkdConfig(fs, dir / "binkd.cfg", c, failure)) << failure.reason;
  // Aliases take entries too, in the order of the lines: fidonet, fido, fsx2, "fsx net", pascal.
  // The indexes below rely on that order.
  ASSERT_EQ(c.domains.size(), 5u);
  // The outbound path is split at its last name once the ending separator is dropped: "ftn/outb/"
  // gives parent "ftn/" and base "outb". Zone directories are built from the base.
  EXPECT_EQ(c.domains[0].parentDir, dir / "ftn/");
  EXPECT_EQ(c.domains[0].baseName, "outb");
  EXPECT_EQ(c.domains[0].defaultZone, 2);
  // fsx2 was declared as an alias of fido, itself an alias; the table stores the real domain at
  // the end of the chain.
  EXPECT_EQ(c.domains[2].aliasFor, "fidonet");
  EXPECT_EQ(c.domains[3].name, "fsx net");
  EXPECT_EQ(c.domains[3].parentDir, dir / "with blank/");
  // The file holds d:\\fido\\pascalne, and each doubled backslash is read as one. A backslash
  // separates no directories here, so the whole path is the base name and the parent stays empty.
  EXPECT_EQ(c.domains[4].parentDir, "");
  EXPECT_EQ(c.domains[4].baseName, "d:\\fido\\pascalne");
  EXPECT_EQ(c.inbound, dir / "in/");
  // The configuration sets only "inbound", and the nonsecure inbound takes the same directory.
  EXPECT_EQ(c.inboundNonsecure, dir / "in/");
  EXPECT_EQ(findDomain(c, "")->name, "fidonet");
  // Domain names are compared without regard to case, and an alias yields the entry of its real
  // domain.
  EXPECT_EQ(findDomain(c, "FSX2")->name, "fidonet");
  EXPECT_EQ(findDomain(c, "nosuch"), nullptr);
}

TEST(BinkdConfig, SaysWhyItCannotBeUsed) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // A fault in one domain line is reported with its line number, while a kind of line that is
  // lacking altogether has none to report. A zone that is no number ("zero") counts as no zone,
  // and "/" leaves no name to use as the base.
  const Case cases[] = {
      {"inbound /in\n", "no domain line with an outbound"},
      {"domain fidonet /o 2\n", "no inbound line"},
      {"domain fido alias-for fidonet\ninbound /in\n",
       "line 1: alias-for names no domain before it: fidonet"},
      {"domain fidonet /o\ninbound /in\n", "line 1: domain fidonet has no default zone"},
      {"domain fidonet /o zero\ninbound /in\n", "line 1: domain fidonet has no default zone"},
      {"domain fidonet / 2\ninbound /in\n",
       "line 1: domain fidonet names no outbound directory"},
      {"include /nonexistent/binkd.inc\n", "No such file or directory"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir / "binkd.cfg", c.text);
    PosixFileSystem fs;
    BinkdConfig config;
    BinkdConfigFailure failure;
    EXPECT_FALSE(readBinkdConfig(fs, dir / "binkd.cfg", config, failure)) << c.text;
    EXPECT_EQ(failure.reason, c.reason) << c.text;
  }
}

// Each file is read once however often it is included, so a deep fan of
// includes costs its files, not their paths.
TEST(BinkdConfig, AFileIncludedAgainIsReadOnce) {
  TempDir dir;
  // Each level includes the next one three times, so following every path would open the last file
  // 3^12 = 531441 times.
  constexpr int kLevels = 12;
  for (int level = 0; level < kLevels; ++level) {
    const std::string next = dir / ("level" + std::to_string(level + 1) + ".inc");
    std::string text;
    for (int i = 0; i < 3; ++i) text += "include " + next + "\n";
    writeFile(dir / ("level" + std::to_string(level) + ".inc"), text);
  }
  writeFile(dir / ("level" + std::to_string(kLevels) + ".inc"),
            "domain fidonet /ftn/outb 2\ninbound /ftn/in\n");
  testing::FaultyFileSystem fs;
  BinkdConfig c;
  BinkdConfigFailure failure;
  ASSERT_TRUE(readBinkdConfig(fs, dir / "level0.inc", c, failure)) << failure.reason;
  // The files are level0 to level12, hence 13 opens.
  EXPECT_EQ(fs.calls[testing::FaultyFileSystem::Call::Open], kLevels + 1);
  EXPECT_EQ(c.domains.size(), 1u);
}

// Which nodes binkd asks for a session password: node lines (options
// anywhere, "-" for an empty field, addresses completed from the main
// address), the passwords file and defnode.
TEST(BinkdConfig, KnowsWhichNodesHaveASessionPassword) {
  TempDir dir;
  // With the main address 2:5020/1, "5020/10" gets zone 2, and "12" gets zone 2 and net 5020. The
  // values of -bw and -pipe must not count as fields: if "10k" did, "host" would be taken for the
  // password of 5020/11.
  writeFile(dir / "binkd.cfg",
            "domain fidonet /ftn/outb 2\ninbound /ftn/in\n"
            "address 2:5020/1@fidonet 2:5020/1.1\n"
            "node 5020/10 host secret\n"
            "node -nr 2:5020/11 -bw 10k host - c\n"
            "node 12 host\n"
            "node 2:5020/13.2 -pipe \"ssh x\" - pw\n"
            "passwords " + dir / "passwords" + "\n");
  // A line may start with the address or with the word "password"; "-" again stands for no
  // password.
  writeFile(dir / "passwords", "2:5020/14 pw\npassword 2:5020/15 pw\n2:5020/16 -\n");
  PosixFileSystem fs;
  BinkdConfig c;
  BinkdConfigFailure failure;
  ASSERT_TRUE(readBinkdConfig(fs, dir / "binkd.cfg", c, failure)) << failure.reason;
  // Point 5020/13.2 has a password but 5020/13 has none: a point's line does not speak for its
  // node.
  const struct {
    int net, node, point;
    bool password;
  } cases[] = {{5020, 10, 0, true},  {5020, 11, 0, false}, {5020, 12, 0, false},
               {5020, 13, 2, true},  {5020, 13, 0, false}, {5020, 14, 0, true},
               {5020, 15, 0, true},  {5020, 16, 0, false}, {5020, 99, 0, false}};
  for (const auto& n : cases) {
    SCOPED_TRACE(std::to_string(n.net) + "/" + std::to_string(n.node) + "." +
                 std::to_string(n.point));
    EXPECT_EQ(sessionPasswordSet(c, 2, n.net, n.node, n.point), n.password);
  }
  // A default node with a password covers every node no line names.
  writeFile(dir / "binkd.cfg", "domain fidonet /ftn/outb 2\ninbound /ftn/in\n"
                               "address 2:5020/1\ndefnode host pw\n"
                               "node 5020/11 host -\n");
  ASSERT_TRUE(readBinkdConfig(fs, dir / "binkd.cfg", c, failure)) << failure.reason;
  EXPECT_TRUE(sessionPasswordSet(c, 2, 5020, 99, 0));
  // The node's own line wins even when its password field is empty, so defnode's password does not
  // reach it.
  EXPECT_FALSE(sessionPasswordSet(c, 2, 5020, 11, 0));
}

// Which nodes binkd calls on its own: a node its node lines name when one
// of them gives a host; any other node (a point, one only the passwords
// file names) when a defnode line gives one.
TEST(BinkdConfig, KnowsWhichNodesBinkdCalls) {
  TempDir dir;
  writeFile(dir / "passwords", "2:5020/14 pw\n");
  const std::string head = "domain fidonet /ftn/outb 2\ninbound /ftn/in\n"
                           "address 2:5020/1\npasswords " +
                           dir / "passwords" + "\n";
  // 5020/17 has two lines, and the host in the second is enough. 5020/18.2 names a point only,
  // which leaves 5020/18 itself unnamed.
  const std::string nodes =
      "node 5020/10 host.example\n"
      "node 5020/11 - pw\n"
      "node 5020/12\n"
      "node -pipe \"ssh x\" 5020/13 host.example pw\n"
      "node 5020/17 - pw\nnode 5020/17 f17.example\n"
      "node 5020/18.2 p2.example\n";
  struct Node {
    int node, point;
  };
  const Node everyNode[] = {{10, 0}, {11, 0}, {12, 0}, {13, 0}, {17, 0},
                            {18, 2}, {18, 0}, {14, 0}, {99, 0}, {1, 5}};
  // A defnode host changes the answer only for nodes without a node line: 5020/11 and 5020/12 stay
  // uncalled, while 5020/18, 14, 99 and 1.5 become called. In the last case the short node address
  // stands before the address line that could complete it, and every node then counts as called.
  const struct {
    const char* name;
    std::string config;
    std::vector<bool> called;  // for each of everyNode
  } cases[] = {
      {"no defnode", head + nodes, {1, 0, 0, 1, 1, 1, 0, 0, 0, 0}},
      {"a defnode with a host", head + nodes + "defnode *\n",
       {1, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
      {"a defnode without one", head + nodes + "defnode - pw\n",
       {1, 0, 0, 1, 1, 1, 0, 0, 0, 0}},
      {"a node line binkd completes otherwise",
       "node 10 host.example\n" + head, std::vector<bool>(10, true)},
  };
  PosixFileSystem fs;
  for (const auto& c : cases) {
    writeFile(dir / "binkd.cfg", c.config);
    BinkdConfig config;
    BinkdConfigFailure failure;
    ASSERT_TRUE(readBinkdConfig(fs, dir / "binkd.cfg", config, failure))
        << failure.reason;
    // The index runs over both lists, so `called` must keep the order and length of everyNode.
    for (std::size_t i = 0; i < std::size(everyNode); ++i) {
      const Node& n = everyNode[i];
      SCOPED_TRACE(std::string(c.name) + ": 2:5020/" + std::to_string(n.node) +
                   "." + std::to_string(n.point));
      EXPECT_EQ(binkdCallsNode(config, 2, 5020, n.node, n.point), c.called[i]);
    }
  }
}

// Zones by number after the default zone's directory, each followed by its
// point directories; other names, plain files and a zone 0 are no
// directories of request files.
TEST(OutboundTree, ListsEveryZoneAndPointDirectoryInItsOrder) {
  TempDir dir;
  // Names match in either case, but the digits must be complete: outb.01 and 1234.pnt are passed
  // over. The numbers are hexadecimal, so outb.010 is zone 16 and 139c03e7.pnt belongs to 5020/999
  // (139c = 5020, 03e7 = 999).
  for (const char* d : {"outb", "outb.010", "outb.00a", "OUTB.001", "outb.000",
                        "outbx", "outb.01", "outb/139c03e7.pnt", "outb/1234.pnt",
                        "outb/00010002.PNT", "outb.00a/00010001.pnt", "fsx",
                        "fsx/0001000f.pnt"}) {
    makeDir(dir / d);
  }
  writeFile(dir / "outb.003", "");
  writeFile(dir / "outb/abcdef01.pnt", "");
  BinkdConfig c;
  c.domains = {{"fidonet", "", dir.path(), "outb", 2},
               {"fido", "fidonet", "", "", 0},
               {"fsxnet", "", dir.path(), "fsx", 21}};
  PosixFileSystem fs;
  OutboundList list;
  std::string failedDir;
  ASSERT_TRUE(listOutbounds(fs, dir / "outb/", &c, list, failedDir));
  std::vector<std::string> got;
  // Each directory becomes "key zone net/node", the last part for point directories only. The
  // primary directory has an empty key, so its text starts with a blank.
  for (const OutboundDir& d : list.dirs) {
    got.push_back(d.key + " " + std::to_string(d.zone.value_or(-1)) +
                  (d.bossNet ? " " + std::to_string(*d.bossNet) + "/" +
                                   std::to_string(*d.bossNode)
                             : ""));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     " 2",
                     "fidonet/outb/00010002.PNT 2 1/2",
                     "fidonet/outb/139c03e7.pnt 2 5020/999",
                     "fidonet/OUTB.001 1",
                     "fidonet/outb.00a 10",
                     "fidonet/outb.00a/00010001.pnt 10 1/1",
                     "fidonet/outb.010 16",
                     "fsxnet/fsx 21",
                     "fsxnet/fsx/0001000f.pnt 21 1/15",
                 }));
  EXPECT_EQ(list.dirs[2].dir, dir / "outb/139c03e7.pnt/");
}

// A zone or point directory that cannot be looked at fails the listing:
// its requests must not be taken for gone.
TEST(OutboundTree, ADirectoryThatCannotBeLookedAtFailsTheListing) {
  TempDir dir;
  for (const char* d : {"outb", "outb.001", "outb/139c03e7.pnt"}) makeDir(dir / d);
  BinkdConfig c;
  c.domains = {{"fidonet", "", dir.path(), "outb", 2}};
  for (const char* broken : {"outb.001", "139c03e7.pnt"}) {
    SCOPED_TRACE(broken);
    testing::FaultyFileSystem fs;
    // Only looking at the entry whose path contains `broken` is made to fail, so one bad entry
    // among good ones must stop the listing.
    fs.failing = {testing::FaultyFileSystem::Op::EntryInfo};
    fs.failingPathPart = broken;
    OutboundList list;
    std::string failedDir;
    EXPECT_FALSE(listOutbounds(fs, dir / "outb/", &c, list, failedDir));
    EXPECT_EQ(errno, EIO);
    EXPECT_NE(failedDir.find(broken), std::string::npos) << failedDir;
  }
}

// Resolving works on the header's text and the domain table alone; none of these paths needs to
// exist.
TEST(OutboundTree, AHeaderNamesOnlyADirectoryOfTheTrees) {
  BinkdConfig c;
  c.domains = {{"fidonet", "", "/ftn/", "outb", 2},
               {"fido", "fidonet", "", "", 0},
               {"fsxnet", "", "/ftn/", "fsx", 21}};
  // The list holds just the primary directory, so the other targets must be found through the
  // table and not by searching `dirs`.
  OutboundList list{&c, {primaryOutbound("/ftn/outb/", &c)}};
  struct Case {
    const char* header;
    const char* path;  // nullptr: names nothing
  };
  // Zone 21 is 015 in hexadecimal, so fsx.015 is accepted although 21 is the default zone of
  // fsxnet. An alias, another domain's base name, a zone of one digit and a point directory of
  // seven digits name nothing.
  const Case cases[] = {
      {"00010002.req", "/ftn/outb/00010002.req"},
      {"fidonet/outb/00010002.req", "/ftn/outb/00010002.req"},
      {"fidonet/OUTB.001/00010002.req", "/ftn/OUTB.001/00010002.req"},
      {"fsxnet/fsx.015/00010002.pnt/0000000a.req",
       "/ftn/fsx.015/00010002.pnt/0000000a.req"},
      {"fido/outb/00010002.req", nullptr},
      {"fidonet/fsx/00010002.req", nullptr},
      {"fidonet/outb.1/00010002.req", nullptr},
      {"fidonet/outb.000/00010002.req", nullptr},
      {"fidonet/outb/../00010002.req", nullptr},
      {"fidonet/../outb/00010002.req", nullptr},
      {"fidonet/outb/0001002.pnt/x.req", nullptr},
      {"fidonet/outb/00010002.pnt/sub/x.req", nullptr},
      {"fidonet/outb/..", nullptr},
      // The directory itself is no request file in it.
      {"", nullptr},
      {"..", nullptr},
      {".", nullptr},
      {"fidonet/outb/", nullptr},
      {"/outb/00010002.req", nullptr},
      {"fidonet//00010002.req", nullptr},
  };
  for (const Case& k : cases) {
    const std::optional<HeaderTarget> t = resolveHeader(list, k.header);
    if (k.path == nullptr) {
      EXPECT_FALSE(t.has_value()) << k.header;
    } else if (!t) {
      ADD_FAILURE() << k.header << " names nothing";
    } else {
      EXPECT_EQ(t->dir.dir + t->name, k.path);
      // headerName reverses resolveHeader, except that the long form of the primary directory,
      // "fidonet/outb/00010002.req", comes back as the plain name.
      EXPECT_EQ(headerName(t->dir, t->name),
                t->dir.key.empty() ? "00010002.req" : std::string(k.header));
    }
  }
  // Without a domain table only a plain name names a request file.
  const OutboundList single{nullptr, {primaryOutbound("/ftn/outb/", nullptr)}};
  EXPECT_TRUE(resolveHeader(single, "00010002.req").has_value());
  EXPECT_FALSE(resolveHeader(single, "fidonet/outb/00010002.req").has_value());
}

}  // namespace
}  // namespace quillmar
