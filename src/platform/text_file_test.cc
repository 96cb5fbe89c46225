/*
 * Exercises the text-file layer at two levels: splitting and converting text in memory, then
 * reading, replacing and appending real files in temporary directories. The file tests share a
 * fixture that pairs the POSIX file system with one that fails the operations listed in `failing`,
 * so both the returned status and what remains on disk can be compared. File names are often
 * passed in another letter case than the one on disk, to show that the existing file is the one
 * used.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace quillmar {
namespace {

using testing::FaultyFileSystem;
using testing::listDir;
using testing::makeDir;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using Names = std::vector<std::string>;

// Drains a reader at one read length. The two expectations run for every caller: the failed read
// that ends the loop must leave the reader at its end and the piece empty, not still holding the
// last text.
std::vector<std::string> pieces(std::string_view text, std::size_t max) {
  PieceReader reader(text);
  std::vector<std::string> out;
  std::string piece;
  while (reader.next(max, piece)) out.push_back(piece);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(piece, "");
  return out;
}

TEST(PieceReader, LongLinesComeBackInPiecesOfTheReadLength) {
  for (std::size_t n : {14u, 19u, 24u, 49u, 149u}) {
    SCOPED_TRACE(n);
    const std::string fits(n - 1, 'a');  // with its line feed: n characters
    const std::string exact(n, 'b');     // its line feed is a piece of its own
    // For n = 14 this is 31 characters: two full pieces of 14, then the 3 left over share a piece
    // with the line feed.
    const std::string longer(2 * n + 3, 'c');
    EXPECT_EQ(pieces(fits + "\n", n), (Names{fits + "\n"}));
    EXPECT_EQ(pieces(exact + "\nx\n", n), (Names{exact, "\n", "x\n"}));
    EXPECT_EQ(pieces(longer + "\n", n),
              (Names{longer.substr(0, n), longer.substr(n, n),
                     longer.substr(2 * n) + "\n"}));
    // With no line feed after it, the text gives one piece and no empty one behind it.
    EXPECT_EQ(pieces(exact, n), (Names{exact}));
  }
  EXPECT_EQ(pieces("", 14), Names{});
  EXPECT_EQ(pieces("\n\n", 14), (Names{"\n", "\n"}));
}

TEST(PieceReader, EndIsSetByTheReadThatMeetsIt) {
  PieceReader lastLineEnded("a\nb\n");
  std::string piece;
  ASSERT_TRUE(lastLineEnded.next(14, piece));
  ASSERT_TRUE(lastLineEnded.next(14, piece));
  EXPECT_EQ(piece, "b\n");
  EXPECT_FALSE(lastLineEnded.atEnd()) << "the line feed stopped the read";
  EXPECT_FALSE(lastLineEnded.next(14, piece));
  EXPECT_TRUE(lastLineEnded.atEnd());

  PieceReader lastLineOpen("a\nb");
  ASSERT_TRUE(lastLineOpen.next(14, piece));
  ASSERT_TRUE(lastLineOpen.next(14, piece));
  EXPECT_EQ(piece, "b");
  EXPECT_TRUE(lastLineOpen.atEnd());

  // Text and read length are both 3 characters. Nothing is left, yet the end is unknown until
  // another read looks for more.
  PieceReader fullPiece("abc");
  ASSERT_TRUE(fullPiece.next(3, piece));
  EXPECT_FALSE(fullPiece.atEnd()) << "the length stopped the read";
}

TEST(TextRules, CarriageReturnsDroppedAndCtrlZEndsTheText) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // A hex escape takes in all hex digits that follow it, so the literals are split after \x1a to
  // keep the next letter apart. The explicit length 4 keeps the NUL byte and what follows it in
  // the string.
  const std::vector<Case> cases = {
      {"A\r\nB\r\n", "A\nB\n"},
      {"A\rB\r", "AB"},
      {"A\r\r\r\nB", "A\nB"},
      {"A\nB\x1a" "C\n", "A\nB"},
      {"\x1a" "A\n", ""},
      {std::string("A\0B\n", 4), std::string("A\0B\n", 4)},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(textFromBytes(c.bytes), c.text);
  }
  EXPECT_EQ(toCrLf("A\nB\n\nC"), "A\r\nB\r\n\r\nC");
  EXPECT_EQ(toCrLf("\r\n"), "\r\r\n") << "only line feeds are turned";
}

class TextFiles : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialised from `dir`, so it must stay declared after it. Names are appended to it directly.
  std::string d = dir.path();
  PosixFileSystem fs;
  FaultyFileSystem faulty;
};

TEST_F(TextFiles, ReadTextFileResolvesCaseAndReportsFailures) {
  writeFile(d + "Quillmar.CFG", "INBOUND=x\r\n\x1aJUNK");
  // A stale value, to show that a read replaces the text.
  std::string text = "old";
  EXPECT_EQ(readTextFile(fs, d + "QUILLMAR.cfg", text), ReadStatus::Ok);
  EXPECT_EQ(text, "INBOUND=x\n");

  EXPECT_EQ(readTextFile(fs, d + "missing", text), ReadStatus::OpenFailed);
  EXPECT_EQ(text, "");
  makeDir(d + "adir");
  EXPECT_EQ(readTextFile(fs, d + "adir", text), ReadStatus::OpenFailed);
  // Opening a fifo for reading normally blocks until a writer comes, so a plain open would hang
  // here.
  ASSERT_EQ(::mkfifo((d + "fifo").c_str(), 0600), 0);
  EXPECT_EQ(readTextFile(fs, d + "fifo", text), ReadStatus::OpenFailed)
      << "a fifo is refused, not waited on";

  // The file exists and was read above, so only the injected failure can give this status, which
  // is distinct from a failed open.
  faulty.failing = {FaultyFileSystem::Op::Read};
  EXPECT_EQ(readTextFile(faulty, d + "Quillmar.CFG", text),
            ReadStatus::ReadFailed);
  EXPECT_EQ(text, "");
}

TEST_F(TextFiles, ReplaceTextFileWritesCrLfAndKeepsPermissionsAndGroup) {
  const std::string path = d + "QUILLMAR.CNT";
  writeFile(path, "OLD\r\n");
  // 0640 is not what a new file gets under the common umask 022 (0644), so a replacement that lost
  // the old mode would show.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    // The owner -1 leaves the user unchanged. Setting an arbitrary group takes root, so the group
    // is checked only then.
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), 4242), 0);
  }

  ASSERT_TRUE(replaceTextFile(fs, d + "quillmar.cnt", "A 1\nB 2\n"));
  EXPECT_EQ(readFile(path), "A 1\r\nB 2\r\n");
  EXPECT_EQ(listDir(d), Names{"QUILLMAR.CNT"}) << "written in place, no leftovers";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_gid, 4242u);
  }
}

TEST_F(TextFiles, ReplaceTextFileCreatesANewFileUnderTheUmask) {
  // The umask belongs to the whole process, so it is put back before an assertion can leave the
  // test. With 027, mode 0666 becomes 0640.
  const mode_t saved = ::umask(027);
  const bool ok = replaceTextFile(fs, d + "NEW.TMP", "X\n");
  ::umask(saved);
  ASSERT_TRUE(ok);
  EXPECT_EQ(readFile(d + "NEW.TMP"), "X\r\n");
  struct stat st {};
  ASSERT_EQ(::stat((d + "NEW.TMP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(TextFiles, ReplaceTextFileLeavesTheOldFileOnAnyFailure) {
  using Op = FaultyFileSystem::Op;
  // Each step fails in turn, in a directory of its own, so leftovers of one case cannot hide in
  // another.
  for (Op op : {Op::CreateUnique, Op::Write, Op::Sync, Op::Close, Op::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    TempDir here;
    writeFile(here / "QUILLMAR.TMP", "OLD\r\n");
    FaultyFileSystem f;
    f.failing = {op};
    EXPECT_FALSE(replaceTextFile(f, here / "QUILLMAR.TMP", "NEW\n"));
    EXPECT_EQ(readFile(here / "QUILLMAR.TMP"), "OLD\r\n");
    EXPECT_EQ(listDir(here.path()), Names{"QUILLMAR.TMP"})
        << "the temporary file is removed";
  }
  EXPECT_FALSE(replaceTextFile(fs, d + "no/such/dir/FILE", "X\n"));
}

TEST_F(TextFiles, AppendTextFileCreatesOrExtendsTheFileThatAnswers) {
  EXPECT_TRUE(appendTextFile(fs, d + "00010002.REQ", "FILES\n"));
  // Only the letter case differs from the name above, so the first file must grow and no second
  // one appear.
  EXPECT_TRUE(appendTextFile(fs, d + "00010002.req", "MORE\n"));
  EXPECT_EQ(listDir(d), Names{"00010002.REQ"});
  EXPECT_EQ(readFile(d + "00010002.REQ"), "FILES\r\nMORE\r\n");

  makeDir(d + "ADIR");
  EXPECT_FALSE(appendTextFile(fs, d + "adir", "X\n"));
  EXPECT_FALSE(appendTextFile(fs, d + "gone/X.REQ", "X\n"));
  faulty.failing = {FaultyFileSystem::Op::Write};
  EXPECT_FALSE(appendTextFile(faulty, d + "00010002.REQ", "X\n"));
  // A delayed write error may first surface at close, so a failed close counts as a failed append.
  faulty.failing = {FaultyFileSystem::Op::Close};
  EXPECT_FALSE(appendTextFile(faulty, d + "00010002.REQ", "X\n"));
}

}  // namespace
}  // namespace quillmar
