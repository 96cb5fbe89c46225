/*
 * Runs withdrawRequestLines on real files in temporary directories. The first test walks a table
 * and compares the lines handed back, the removal flag and the bytes left on disk with what each
 * row expects. The second covers a symbolic link and a path with no file, two cases that must
 * change nothing. Both go through PosixFileSystem, so links and removals are those of the system
 * itself.
 */
#include "bso/request_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace quillmar {
namespace {

using testing::fileExists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Only the named lines go; every other byte stays as binkd would send it.
TEST(WithdrawRequestLines, TakesOutTheNamedLinesAlone) {
  struct Case {
    const char* what;
    std::string before;
    std::vector<std::string> names;
    const char* after;  // nullptr: the file is removed
    std::vector<std::string> removed;
  };
  // Where a letter from A to F follows the Ctrl-Z, the literal is split after \x1a: a hex escape
  // takes every hex digit after it, so the A of "A.ZIP" would become part of the escape.
  const std::vector<Case> cases = {
      {"letter case ignored, password and all",
       "A.ZIP\r\nsecret.zip !pw\r\nB.ZIP\r\n",
       {"SECRET.ZIP"},
       "A.ZIP\r\nB.ZIP\r\n",
       {"secret.zip !pw"}},
      {"every line of the name, blanks before it too",
       "A.ZIP\r\n  A.ZIP +1734000000\nB.ZIP",
       {"a.zip"},
       "B.ZIP",
       {"A.ZIP", "  A.ZIP +1734000000"}},
      {"the first word is the name",
       "A.ZIP.OLD\r\nA\r\n",
       {"A.ZIP"},
       "A.ZIP.OLD\r\nA\r\n",
       {}},
      {"a last line without its line end",
       "A.ZIP\r\nB.ZIP",
       {"B.ZIP"},
       "A.ZIP\r\n",
       {"B.ZIP"}},
      {"a file left with line ends and a Ctrl-Z alone is removed",
       "A.ZIP\r\n\r\n\x1a",
       {"A.ZIP"},
       nullptr,
       {"A.ZIP"}},
      {"what follows a Ctrl-Z stays",
       "A.ZIP\r\n\x1a"
       "A.ZIP\r\n",
       {"A.ZIP"},
       "\x1a"
       "A.ZIP\r\n",
       {"A.ZIP"}},
      {"nothing of the name leaves the file alone",
       "A.ZIP\n",
       {"B.ZIP"},
       "A.ZIP\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each row keeps a file left by one case from being seen by the next.
    TempDir dir;
    const std::string path = dir / "00010002.req";
    writeFile(path, c.before);
    PosixFileSystem fs;
    std::vector<std::string> removed;
    // Starts as true, so a row that keeps its file passes only if the call itself sets the flag to
    // false.
    bool fileRemoved = true;
    ASSERT_TRUE(withdrawRequestLines(fs, path, c.names, removed, fileRemoved));
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(fileRemoved, c.after == nullptr);
    if (c.after == nullptr) {
      EXPECT_FALSE(fileExists(path));
    } else {
      EXPECT_EQ(readFile(path), c.after);
    }
  }
}

// The outbound is shared with binkd's group: a link planted as a request
// file is neither read through nor replaced, nor removed.
TEST(WithdrawRequestLines, RefusesALinkAndFindsNoFileEmpty) {
  TempDir dir;
  writeFile(dir / "target", "A.ZIP\r\n");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "00010002.req").c_str()),
            0);
  PosixFileSystem fs;
  std::vector<std::string> removed;
  bool fileRemoved = false;
  EXPECT_FALSE(withdrawRequestLines(fs, dir / "00010002.req", {"A.ZIP"},
                                    removed, fileRemoved));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(readFile(dir / "target"), "A.ZIP\r\n");
  EXPECT_TRUE(fileExists(dir / "00010002.req"));
  // No file was made under this name: the call succeeds, and `removed` must be empty after both
  // calls.
  EXPECT_TRUE(withdrawRequestLines(fs, dir / "00020003.req", {"A.ZIP"}, removed,
                                   fileRemoved));
  EXPECT_TRUE(removed.empty());
  EXPECT_FALSE(fileRemoved);
}

}  // namespace
}  // namespace quillmar
