/*
 * Tests the editing of pending entries in memory and on the disk. Two tables of cases parse a text
 * into blocks, edit them, and compare both the returned lines and the text printed from the
 * blocks. The last test takes one file through a record and a withdrawal, then repeats both with
 * reads that fail.
 */
#include "session/pending_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/text_file.h"
#include "test_support.h"

namespace quillmar {
namespace {

using testing::crlf;
using testing::FaultyFileSystem;
using testing::fileExists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A.ZIP stands under both headers, with a password under the first only, so an edit that reaches
// the wrong block shows in the text.
const std::string kTwoNodes =
    "##00010002.req\nA.ZIP !pw\nB.ZIP\n"
    "##fsxnet/fsxnet/00010064.req\nA.ZIP\n";

// The whole text is compared after each case, so a change to a block of another header fails the
// test too.
TEST(PendingRecord, AddsUnderTheHeaderOnce) {
  struct Case {
    const char* what;
    std::string text;
    std::string header;
    // Given without line ends, as addPendingEntries expects them.
    std::vector<std::string> lines;
    std::string after;
    std::vector<std::string> added;
  };
  // In the third case "B.ZIP" and "A.ZIP !pw" are held already. "b.zip" differs in letter case and
  // "A.ZIP" lacks the password, so both go in; the second "b.zip" then meets the first and is
  // dropped.
  const std::vector<Case> cases = {
      {"an empty file gets its first block",
       "",
       "00010002.req",
       {"A.ZIP"},
       "##00010002.req\nA.ZIP\n",
       {"A.ZIP"}},
      {"the header in other letter case takes them",
       kTwoNodes,
       "00010002.REQ",
       {"C.ZIP"},
       "##00010002.req\nA.ZIP !pw\nB.ZIP\nC.ZIP\n"
       "##fsxnet/fsxnet/00010064.req\nA.ZIP\n",
       {"C.ZIP"}},
      {"a held line is not added twice; letter case or a password makes "
       "another line",
       kTwoNodes,
       "00010002.req",
       {"B.ZIP", "A.ZIP !pw", "b.zip", "A.ZIP", "b.zip"},
       "##00010002.req\nA.ZIP !pw\nB.ZIP\nb.zip\nA.ZIP\n"
       "##fsxnet/fsxnet/00010064.req\nA.ZIP\n",
       {"b.zip", "A.ZIP"}},
      {"an unknown header comes last",
       kTwoNodes,
       "fidonet/outb.001/00020003.req",
       {"A.ZIP"},
       kTwoNodes + "##fidonet/outb.001/00020003.req\nA.ZIP\n",
       {"A.ZIP"}},
      {"a line held under another header is added",
       kTwoNodes,
       "fsxnet/fsxnet/00010064.req",
       {"B.ZIP"},
       kTwoNodes + "B.ZIP\n",
       {"B.ZIP"}},
      {"the first of two blocks of a header takes them",
       "##1.req\nA\n##2.req\nB\n##1.REQ\nC\n",
       "1.req",
       {"C", "D"},
       "##1.req\nA\nC\nD\n##2.req\nB\n##1.REQ\nC\n",
       {"C", "D"}},
      {"nothing new leaves no header alone",
       kTwoNodes,
       "00020003.req",
       {},
       kTwoNodes,
       {}},
      {"a last line without its line end",
       "##1.req\nA",
       "1.req",
       {"A", "B"},
       "##1.req\nA\nB\n",
       {"B"}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all cases share the same checks.
    SCOPED_TRACE(c.what);
    // Parsed anew for each case, because the edit changes the blocks in place.
    std::vector<PendingBlock> blocks = pendingBlocks(c.text);
    EXPECT_EQ(addPendingEntries(blocks, c.header, c.lines), c.added);
    EXPECT_EQ(pendingText(blocks), c.after);
  }
}

// Covers both ways to match, and when a block goes with its last entry. In the second case the
// blank lines of "1.req" vanish with the block but are not returned, as they matched no key.
TEST(PendingRecord, RemovesByFileNameOrWholeLine) {
  struct Case {
    const char* what;
    std::string text;
    std::string header;
    std::vector<std::string> keys;
    EntryMatch match;
    std::string after;
    // Whole entries with their line end, unlike the keys.
    std::vector<std::string> removed;
  };
  const std::vector<Case> cases = {
      {"by file name, letter case ignored, password and all",
       kTwoNodes,
       "00010002.REQ",
       {"a.zip"},
       EntryMatch::FileName,
       "##00010002.req\nB.ZIP\n##fsxnet/fsxnet/00010064.req\nA.ZIP\n",
       {"A.ZIP !pw\n"}},
      {"a block left without names goes, blank lines and all",
       "##1.req\nA.ZIP\n\n  \n##2.req\nA.ZIP\n",
       "1.req",
       {"A.ZIP"},
       EntryMatch::FileName,
       "##2.req\nA.ZIP\n",
       {"A.ZIP\n"}},
      {"every block of the header",
       "##1.req\nA\nB\n##2.req\nA\n##1.REQ\nA\n",
       "1.req",
       {"A"},
       EntryMatch::FileName,
       "##1.req\nB\n##2.req\nA\n",
       {"A\n", "A\n"}},
      {"a whole line is matched byte for byte",
       "##1.req\nA !pw\nA\na\n",
       "1.req",
       {"A"},
       EntryMatch::WholeLine,
       "##1.req\nA !pw\na\n",
       {"A\n"}},
      {"a block without a match stays as it is, empty or not",
       "##1.req\n##2.req\nB\n",
       "1.req",
       {"B"},
       EntryMatch::FileName,
       "##1.req\n##2.req\nB\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PendingBlock> blocks = pendingBlocks(c.text);
    EXPECT_EQ(removePendingEntries(blocks, c.header, c.keys, c.match),
              c.removed);
    // Read after the removal above, which must have run first.
    EXPECT_EQ(pendingText(blocks), c.after);
  }
  const std::vector<PendingBlock> blocks = pendingBlocks(kTwoNodes);
  EXPECT_TRUE(holdsFileName(blocks, "b.zip"));
  // "pw" occurs only as a password; a search that looked past the first word would find it.
  EXPECT_FALSE(holdsFileName(blocks, "pw"));
}

// On the disk: a file that is not there holds nothing and is made 0640
// (it keeps passwords); one that cannot be read is never taken for empty.
TEST(PendingRecord, RecordsAndWithdrawsInTheFile) {
  TempDir dir;
  const std::string path = dir / "QUILLMAR.TMP";
  PosixFileSystem fs;
  std::vector<std::string> added, removed;
  // A fixed mask keeps the mode check below from hanging on the environment. 022 takes nothing
  // from 0640, while a file made with 0666 would come out as 0644 and fail. The mask holds for the
  // whole process, so it is put back right after the call.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(recordPendingEntries(fs, path, "1.req", {"A !pw", "B"}, added));
  ::umask(mask);
  EXPECT_EQ(added, (std::vector<std::string>{"A !pw", "B"}));
  // pendingText ends its lines with "\n"; the bytes on the disk are compared with what crlf makes
  // of that text.
  EXPECT_EQ(readFile(path), crlf("##1.req\nA !pw\nB\n"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 07777 keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Header and key both differ in letter case from what the file holds, and the key leaves out the
  // password.
  ASSERT_TRUE(withdrawPendingEntries(fs, path, "1.REQ", {"a"},
                                     EntryMatch::FileName, removed));
  // Read back from the disk, the entry still ends in a plain "\n".
  EXPECT_EQ(removed, std::vector<std::string>{"A !pw\n"});
  EXPECT_EQ(readFile(path), crlf("##1.req\nB\n"));

  FaultyFileSystem faulty;
  // The file exists but its reads fail, which must not pass for a missing file.
  faulty.failing = {FaultyFileSystem::Op::Read};
  EXPECT_FALSE(recordPendingEntries(faulty, path, "1.req", {"C"}, added));
  EXPECT_FALSE(withdrawPendingEntries(faulty, path, "1.req", {"B"},
                                      EntryMatch::FileName, removed));
  // Neither call may get as far as writing: taken for empty, the file would lose the entry "B".
  EXPECT_TRUE(faulty.written.empty());
  EXPECT_EQ(readFile(path), crlf("##1.req\nB\n"));
  // Both vectors still held lines from the successful calls above, so this shows that a failing
  // call clears them.
  EXPECT_TRUE(added.empty());
  EXPECT_TRUE(removed.empty());
}

}  // namespace
}  // namespace quillmar
