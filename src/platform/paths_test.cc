/*
 * Checks the name rules twice over: the pure string functions against tables of cases, then the
 * lookups against real files in a temporary directory. The fixture builds a small tree whose names
 * differ in letter case, and each disk test adds the entries it needs, such as pipes and links. A
 * faulty file system stands in where a listing has to fail. The tree holds two names that differ
 * in case alone, so the temporary directory must be on a case-sensitive file system.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace quillmar {
namespace {

using testing::FaultyFileSystem;
using testing::makeDir;
using testing::TempDir;
using testing::writeFile;
using Names = std::vector<std::string>;

TEST(WildcardMatch, MatchesWholeNamesIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A star may stand for nothing, while "?" needs exactly one character: "?LO" takes "clo" but
  // neither "LO" nor "XCLO". ".FLO" matches "*LO" because hiding names that begin with a dot is
  // the search's rule, not the matcher's.
  const Case cases[] = {
      {"*.req", "00010002.REQ", true},
      {"*.REQ", "00010002.req", true},
      {"*.req", "00010002.req.bak", false},
      {"00010002.?LO", "00010002.clo", true},
      {"00010002.?LO", "00010002.LO", false},
      {"00010002.?LO", "00010002.XCLO", false},
      {"*", "", true},
      {"*", "a.b.c", true},
      {"?", "", false},
      {"?", "ab", false},
      {"a*b", "ab", true},
      {"a*b", "axxbxb", true},
      {"a*b", "axxbc", false},
      {"*.*", "noext", false},
      {"*LO", ".FLO", true},
      {"**", "x", true},
      {"abc", "ABC", true},
      {"abc", "abcd", false},
      {"abc", "ab", false},
      {"", "", true},
      {"", "a", false},
      // Many stars over a long name must still answer at once.
      {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match);
  }
}

TEST(PickName, PrefersExactThenFirstInByteOrder) {
  struct Case {
    Names names;
    const char* wanted;
    std::optional<std::string> picked;
  };
  // Upper-case ASCII letters have lower byte values than lower-case ones, so "A.TXT" comes before
  // "a.txt" although it is listed second. In the next case the exact name wins from last place.
  const std::vector<Case> cases = {
      {{"a.txt", "A.TXT"}, "A.txt", "A.TXT"},
      {{"a.txt", "A.TXT", "A.txt"}, "A.txt", "A.txt"},
      {{"b.txt", "a.txt"}, "a.TXT", "a.txt"},
      {{"a.txt"}, "a.tx", std::nullopt},
      {{"a.txt"}, "b.txt", std::nullopt},
      {{}, "a.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(pickName(c.names, c.wanted), c.picked);
  }
}

TEST(PathHelpers, SplitPathAndPlainName) {
  struct Split {
    const char* path;
    const char* dir;
    const char* name;
  };
  // In each case directory and name joined give the path back; a trailing separator means an empty
  // name.
  const Split splits[] = {{"/a/b/c.txt", "/a/b/", "c.txt"},
                          {"c.txt", "", "c.txt"},
                          {"/a/b/", "/a/b/", ""},
                          {"/", "/", ""},
                          {"", "", ""}};
  for (const Split& s : splits) {
    SCOPED_TRACE(s.path);
    std::string dir, name;
    splitPath(s.path, dir, name);
    EXPECT_EQ(dir, s.dir);
    EXPECT_EQ(name, s.name);
  }
  EXPECT_TRUE(isPlainName("FILES.ZIP"));
  EXPECT_TRUE(isPlainName("...")) << "only . and .. are special";
  EXPECT_TRUE(isPlainName("a\\b")) << "a backslash is an ordinary character";
  EXPECT_FALSE(isPlainName("."));
  EXPECT_FALSE(isPlainName(".."));
  EXPECT_FALSE(isPlainName("../x"));
  EXPECT_FALSE(isPlainName("a/b"));
  EXPECT_TRUE(equalsIgnoringCase("Quillmar.TMP", "QUILLMAR.tmp"));
  EXPECT_FALSE(equalsIgnoringCase("abc", "abcd"));
  // These bytes are the two cases of one letter in Latin-1, and still count as different.
  EXPECT_FALSE(equalsIgnoringCase("\xe4", "\xc4")) << "ASCII letters only";
}

class PathsOnDisk : public ::testing::Test {
 protected:
  // Names are appended to the root directly, so the temporary path is relied on to end with a
  // separator.
  PathsOnDisk() : root(dir.path()) {
    makeDir(root + "Mail/Out");
    makeDir(root + "Mail/IN");
    // This file and the next differ only in case, which lets the tests tell an exact match from
    // the first in byte order.
    writeFile(root + "Mail/Out/00010002.REQ", "");
    writeFile(root + "Mail/Out/00010002.req", "");
    writeFile(root + "Mail/Out/0001ABCD.Req", "");
  }
  // Declared before root, which the constructor fills from it; members are initialised in this
  // order.
  TempDir dir;
  std::string root;
  PosixFileSystem fs;
};

TEST_F(PathsOnDisk, ResolveExistingFindsEachComponentIgnoringCase) {
  struct Case {
    std::string path;
    std::string resolved;
  };
  // "." and ".." stay in the result instead of being collapsed. In the "nomail" case the first
  // component matches nothing, so "out" after it keeps its spelling even though Mail/Out exists.
  const std::vector<Case> cases = {
      {root + "mail/out/0001abcd.req", root + "Mail/Out/0001ABCD.Req"},
      {root + "MAIL/OUT/", root + "Mail/Out/"},
      {root + "MAIL/in", root + "Mail/IN"},
      // The exact name wins over another spelling.
      {root + "Mail/Out/00010002.req", root + "Mail/Out/00010002.req"},
      // Otherwise the first in byte order: upper case sorts first.
      {root + "mail/out/00010002.Req", root + "Mail/Out/00010002.REQ"},
      {root + "mail/./out/../Out/0001abcd.REQ",
       root + "Mail/./Out/../Out/0001ABCD.Req"},
      // A name that does not exist yet is created in the directory its
      // existing components resolve to, under the name as built.
      {root + "mail/out/00019999.REQ", root + "Mail/Out/00019999.REQ"},
      {root + "MAIL/logs/q.log", root + "Mail/logs/q.log"},
      {root + "nomail/out/0001abcd.req", root + "nomail/out/0001abcd.req"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolvePath(fs, c.path), c.resolved);
  }
}

TEST_F(PathsOnDisk, ResolvePathWorksRelativeToTheCurrentDirectory) {
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  // A relative path makes the first lookup list the current directory through an empty name.
  ASSERT_EQ(::chdir(root.c_str()), 0);
  const std::optional<std::string> resolved =
      resolvePath(fs, "MAIL/OUT/0001abcd.req");
  // The working directory belongs to the whole process, so it is restored before the result is
  // checked; later tests would otherwise inherit it.
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(resolved, "Mail/Out/0001ABCD.Req");
}

TEST_F(PathsOnDisk, SearchDirectoryListsMatchingVisibleEntriesInByteOrder) {
  const std::string out = root + "Mail/Out/";
  writeFile(out + ".hidden.req", "");
  writeFile(out + "00010002.CLO", "");
  makeDir(out + "00020003.req");
  // A pipe is neither an ordinary file nor a directory, so neither kind of search may return it
  // despite its matching name.
  ASSERT_EQ(::mkfifo((out + "00030004.req").c_str(), 0600), 0);
  // The link is judged by its target, an ordinary file, but is reported under its own name.
  ASSERT_EQ(::symlink((out + "00010002.CLO").c_str(), (out + "00040005.REQ").c_str()),
            0);
  // A dangling link has no target to be judged by and must not be found.
  ASSERT_EQ(::symlink((out + "gone").c_str(), (out + "00050006.req").c_str()), 0);

  const auto search = [&](const std::string& pattern, SearchKind kind) {
    // The old entry proves that the search empties the list before filling it, also when nothing
    // matches.
    Names found{"stale"};
    EXPECT_TRUE(searchDirectory(fs, pattern, kind, found)) << pattern;
    return found;
  };
  EXPECT_EQ(search(root + "mail/OUT/*.req", SearchKind::OrdinaryFiles),
            (Names{"00010002.REQ", "00010002.req", "0001ABCD.Req", "00040005.REQ"}));
  // The same names as above plus the directory 00020003.req, which only this kind of search lets
  // in. It sorts by its bytes among the files, not in a group of its own.
  EXPECT_EQ(search(out + "*.REQ", SearchKind::FilesAndDirectories),
            (Names{"00010002.REQ", "00010002.req", "0001ABCD.Req", "00020003.req",
                   "00040005.REQ"}));
  EXPECT_EQ(search(out + "00010002.?lo", SearchKind::OrdinaryFiles),
            (Names{"00010002.CLO"}));
  // A hidden file is not found even when the pattern spells its whole name.
  EXPECT_EQ(search(out + ".hidden.req", SearchKind::OrdinaryFiles), Names{});
  EXPECT_EQ(search(out, SearchKind::OrdinaryFiles), Names{})
      << "an empty pattern finds nothing";
  // A missing directory gives success with an empty list; the helper checks the success.
  EXPECT_EQ(search(root + "nowhere/*", SearchKind::OrdinaryFiles), Names{});
}

TEST_F(PathsOnDisk, AFailingListingIsAnErrorNotAbsence) {
  FaultyFileSystem faulty;
  // From here each listing through this object fails, while other operations still reach the disk.
  faulty.failing = {FaultyFileSystem::Op::ListDirectory};
  std::vector<std::string> found;
  EXPECT_FALSE(searchDirectory(faulty, root + "Mail/Out/*.req",
                               SearchKind::OrdinaryFiles, found));
  // A lookup in other letter case needs the listing: it must not fall back
  // to the name as written, or a second file would be created beside it.
  EXPECT_EQ(resolvePath(faulty, root + "mail/out/NEW.REQ"), std::nullopt);
  // This path exists exactly as written, so it is resolved without a listing and the fault does
  // not show.
  EXPECT_EQ(resolvePath(faulty, root + "Mail/Out/0001ABCD.Req"),
            root + "Mail/Out/0001ABCD.Req");
}

TEST_F(PathsOnDisk, EntryExistsFindsDirectoriesAndPlainFilesOnly) {
  const std::string out = root + "Mail/Out/";
  // Found below by its written name: the hiding of dot names in searches does not apply to this
  // check.
  makeDir(out + ".hidden");
  ASSERT_EQ(::mkfifo((out + "pipe").c_str(), 0600), 0);
  struct Case {
    std::string name;
    bool exists;
  };
  const std::vector<Case> cases = {
      {root + "Mail/Out", true},
      {root + "mail/out", true},
      {root + "MAIL/OUT/", true},
      {root + "Mail/Out/.", true},
      {root + "Mail/Out/..", true},
      {out + ".hidden", true},
      {out + "0001abcd.req", true},  // a plain file passes
      {root + "Mail/O?t", true},
      {root + "mail/*", true},
      {out + "*.req", true},
      {out + "*.xyz", false},
      {out + "pipe", false},
      {out + "p*e", false},
      {root + "Mail/Gone", false},
      {root + "Gone/*", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entryExists(fs, c.name), c.exists);
  }
}

}  // namespace
}  // namespace quillmar
