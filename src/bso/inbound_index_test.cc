#include "bso/inbound_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "test_support.h"

namespace quillmar::testing {
namespace {

using Names = std::vector<std::string>;

// An inbound directory with names that differ only in letter case, hidden
// names, a directory, a link to a file and a dangling link.
struct Inbound {
  Inbound() {
    for (const char* name :
         {"FOO.ZIP", "foo.zip", "Foo.Zip", "bar.txt", "BAR.LST", ".hidden.zip",
          ".Foo.zip", "nodes.a12", "NODES.A13", "x"}) {
      writeFile(in + name, "data");
    }
    makeDir(in + "sub.zip");
    makeDir(in + "SUB.ZIP.D");
    EXPECT_EQ(symlink((in + "bar.txt").c_str(), (in + "linked.zip").c_str()), 0);
    EXPECT_EQ(symlink((in + "nothing").c_str(), (in + "dangling.zip").c_str()),
              0);
  }
  TempDir dir;
  std::string in = dir.path();
  FaultyFileSystem fs;
};

Names searched(FileSystem& fs, const std::string& dirAndPattern) {
  Names found;
  EXPECT_TRUE(searchDirectory(fs, dirAndPattern, SearchKind::OrdinaryFiles,
                              found));
  return found;
}

TEST(InboundIndex, FindsWhatADirectorySearchFinds) {
  Inbound t;
  InboundIndex index(t.in);
  struct Case {
    std::string pattern;
    Names expected;
  };
  const std::vector<Case> cases = {
      // Every letter-case variant, in byte order: the exact name, when
      // present, is among them and the caller picks it.
      {"foo.zip", {"FOO.ZIP", "Foo.Zip", "foo.zip"}},
      {"fOO.zIP", {"FOO.ZIP", "Foo.Zip", "foo.zip"}},
      {"BAR.TXT", {"bar.txt"}},
      {"bar", {}},
      {"?OO.ZIP", {"FOO.ZIP", "Foo.Zip", "foo.zip"}},
      {"*.zip", {"FOO.ZIP", "Foo.Zip", "foo.zip", "linked.zip"}},
      {"nodes.a??", {"NODES.A13", "nodes.a12"}},
      {"*", {"BAR.LST", "FOO.ZIP", "Foo.Zip", "bar.txt", "foo.zip",
             "linked.zip", "nodes.a12", "NODES.A13", "x"}},
      // Hidden names, directories and dangling links are never found.
      {".hidden.zip", {}},
      {".foo.zip", {}},
      {"sub.zip", {}},
      {"dangling.zip", {}},
      {"linked.zip", {"linked.zip"}},
      {"", {}},
      {".", {}},
      {"..", {}},
      {"sub.zip/x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Names found;
    ASSERT_TRUE(index.search(t.fs, c.pattern, found));
    Names expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    if (c.pattern.find('/') == std::string::npos) {
      EXPECT_EQ(found, searched(t.fs, t.in + c.pattern));
    }
  }
  EXPECT_EQ(pickName({"FOO.ZIP", "Foo.Zip", "foo.zip"}, "fOO.zIP"), "FOO.ZIP");
}

// Letter case is folded for the ASCII letters only, wherever they stand in
// a name of any length; the bytes next to them and bytes above 0x7F, whose
// low bits look like a letter, stay as they are.
TEST(InboundIndex, FoldsOnlyAsciiLettersAnywhereInAName) {
  TempDir dir;
  const std::string in = dir.path();
  // The longest name a directory can hold, and one a byte shorter.
  const std::string longest = std::string(251, 'n') + ".ZIP";
  const std::string shorter = std::string(250, 'n') + ".ZIP";
  for (const std::string& name :
       {std::string("Long.Name.Of.A.File.ZIP"), std::string("ABCDEFGH"),
        std::string("ABCDEFGH.Z"), std::string("@[`{.Z"), std::string("\xC1.ZIP"),
        std::string("a.b"), longest, shorter}) {
    writeFile(in + name, "data");
  }
  FaultyFileSystem fs;
  InboundIndex index(in);
  for (const char* pattern :
       {"long.name.of.a.file.zip", "LONG.NAME.OF.A.FILE.ZIP", "abcdefgh",
        "abcdefgh.z", "abcdefg", "@[`{.z", "`{@[.Z", "\xC1.zip", "\xE1.zip",
        "A.B", "a.b\x01"}) {
    SCOPED_TRACE(pattern);
    Names found;
    ASSERT_TRUE(index.search(fs, pattern, found));
    EXPECT_EQ(found, searched(fs, in + pattern));
  }
  Names found;
  ASSERT_TRUE(index.search(fs, "abcdefgh.z", found));
  EXPECT_EQ(found, Names{"ABCDEFGH.Z"});
  for (const std::string& name : {longest, shorter}) {
    ASSERT_TRUE(index.search(fs, foldCase(name), found));
    EXPECT_EQ(found, Names{name});
  }
  ASSERT_TRUE(index.search(fs, "n*.zip", found));
  EXPECT_EQ(found, (Names{shorter, longest}));
}

// The mailer keeps an unfinished reception as eight hexadecimal digits
// and ".dt" or ".hr" to resume it: that is no arrived file, whatever the
// pattern. Names that only look alike are ordinary files.
TEST(InboundIndex, PartialReceptionsNeverArrive) {
  TempDir dir;
  const std::string in = dir.path();
  const Names partial = {"0123abcd.dt", "0123ABCD.HR", "DeadBeef.Dt",
                         "00000000.hR"};
  const Names ordinary = {"0123abcd.dtx", "0123abc.dt",  "0123abcg.dt",
                          "123456789.dt", "0123abcd.zip", "0123abcd.d",
                          "x123abcd.hr",  "0123abcd.dt.zip"};
  for (const std::string& name : partial) {
    writeFile(in + name, "part");
    EXPECT_TRUE(isPartialReception(name)) << name;
  }
  for (const std::string& name : ordinary) {
    writeFile(in + name, "file");
    EXPECT_FALSE(isPartialReception(name)) << name;
  }
  FaultyFileSystem fs;
  InboundIndex index(in);
  Names sorted = ordinary;
  std::sort(sorted.begin(), sorted.end());
  for (const char* pattern : {"*.*", "*"}) {
    Names found;
    ASSERT_TRUE(index.search(fs, pattern, found));
    EXPECT_EQ(found, sorted) << pattern;
  }
  for (const std::string& name : partial) {
    Names found;
    ASSERT_TRUE(index.search(fs, name, found));
    EXPECT_TRUE(found.empty()) << name;
  }
  Names found;
  ASSERT_TRUE(index.search(fs, "*.dt", found));
  EXPECT_EQ(found, (Names{"0123abc.dt", "0123abcg.dt", "123456789.dt"}));
}

TEST(InboundIndex, ListsTheDirectoryOnceAndOnlyWhenAsked) {
  Inbound t;
  InboundIndex index(t.in);
  EXPECT_TRUE(t.fs.listed.empty());
  Names found;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(index.search(t.fs, i % 2 ? "FOO.ZIP" : "*.a1?", found));
  }
  EXPECT_EQ(t.fs.listed, Names{t.in});
  // Files arriving later are not seen: the inbound is not read again.
  writeFile(t.in + "late.zip", "");
  ASSERT_TRUE(index.search(t.fs, "late.zip", found));
  EXPECT_TRUE(found.empty());
}

// An index told what will be searched keeps only what can answer it, and
// still answers everything: a search it was not made for lists the
// directory again, whole.
TEST(InboundIndex, ExpectedNamesAreFoundFromOneListingAndOthersStillAre) {
  struct Case {
    std::vector<std::string> expected;
    std::vector<std::string> searches;
    std::size_t listings;
  };
  const std::vector<Case> cases = {
      {{"foo.zip", "BAR.TXT", "x", "none.zip"},
       {"FOO.ZIP", "bar.txt", "x", "none.zip", "Foo.zip"}, 1},
      // A wildcard among the expected patterns keeps every name.
      {{"foo.zip", "*.a1?"}, {"nodes.a??", "BAR.LST", "*"}, 1},
      {{"foo.zip"}, {"foo.zip", "bar.lst", "foo.zip"}, 2},
      {{"foo.zip"}, {"foo.zip", "*.zip", "x"}, 2},
  };
  for (const Case& c : cases) {
    Inbound t;
    InboundIndex index(t.in);
    for (const std::string& pattern : c.expected) index.expect(pattern);
    for (const std::string& pattern : c.searches) {
      SCOPED_TRACE(pattern);
      Names found;
      ASSERT_TRUE(index.search(t.fs, pattern, found));
      EXPECT_EQ(found, searched(t.fs, t.in + pattern));
    }
    // searchDirectory lists the directory once per call itself.
    EXPECT_EQ(t.fs.listed.size() - c.searches.size(), c.listings)
        << c.searches.front();
  }
}

TEST(InboundIndex, UnreadableDirectoryIsAnErrorAndMissingOneIsEmpty) {
  Inbound t;
  InboundIndex index(t.in);
  t.fs.failing = {FaultyFileSystem::Op::ListDirectory};
  Names found{"stale"};
  errno = 0;
  EXPECT_FALSE(index.search(t.fs, "foo.zip", found));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(found.empty());
  // The failure is not remembered as an empty directory.
  t.fs.failing.clear();
  ASSERT_TRUE(index.search(t.fs, "foo.zip", found));
  EXPECT_EQ(found.size(), 3u);

  InboundIndex missing(t.in + "gone/");
  EXPECT_TRUE(missing.search(t.fs, "*", found));
  EXPECT_TRUE(found.empty());
  // A directory named in other letter case is found as the search finds it.
  makeDir(t.in + "Inbound");
  writeFile(t.in + "Inbound/a.zip", "");
  InboundIndex otherCase(t.in + "INBOUND/");
  ASSERT_TRUE(otherCase.search(t.fs, "A.ZIP", found));
  EXPECT_EQ(found, Names{"a.zip"});
}

TEST(InboundIndex, ManyNamesAllFoundBySameFoldedName) {
  TempDir dir;
  PosixFileSystem fs;
  Names all;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "F" + std::to_string(i) + ".ZIP";
    if (i % 3 == 0) {
      for (char& c : name) c = static_cast<char>(std::tolower(c));
    }
    writeFile(dir / name, "");
    all.push_back(name);
  }
  InboundIndex index(dir.path());
  Names found;
  for (int i = 0; i < 3000; ++i) {
    std::string wanted = "f" + std::to_string(i) + ".zip";
    ASSERT_TRUE(index.search(fs, wanted, found));
    ASSERT_EQ(found, Names{all[static_cast<std::size_t>(i)]}) << wanted;
  }
  ASSERT_TRUE(index.search(fs, "f3000.zip", found));
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace quillmar::testing
