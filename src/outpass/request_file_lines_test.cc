/*
 * Checks that the kept lines of a request file answer as the file itself would. The first tests
 * read and count directly; the later ones add lines through requestAgain, which updates the kept
 * state, and compare that with a new read or with the bytes on disk. The last one covers a file
 * that cannot be read.
 */
#include "outpass/request_file_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outpass/request_again.h"
#include "session/session.h"
#include "test_support.h"

namespace quillmar::testing {
namespace {

// A password is part of the line, so "A.ZIP" does not match "A.ZIP !secret", and a trailing blank
// counts as well. Text after a Ctrl-Z is not seen, which is why B.ZIP gives 0 there.
TEST(RequestFileLines, CountsWholeLinesIgnoringCaseAndLineEnds) {
  struct Case {
    const char* bytes;
    const char* requestLine;
    int expected;
  } cases[] = {
      {"A.ZIP\r\nB.ZIP\r\n", "a.zip", 1},
      {"A.ZIP\r\nB.ZIP\r\n", "a.zip\n", 1},
      {"A.ZIP\r\na.zip\r\nB.ZIP\r\nA.Zip", "A.ZIP", 3},
      {"A.ZIP !secret\r\n", "a.zip !SECRET", 1},
      {"A.ZIP !secret\r\n", "A.ZIP", 0},
      {"A.ZIP\r\n", "A.ZIP ", 0},
      {"\r\n\r\nA.ZIP", "", 2},
      {"A.ZIP\r\n\x1a" "B.ZIP\r\n", "B.ZIP", 0},
      {"", "A.ZIP", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TempDir dir;
    PosixFileSystem fs;
    writeFile(dir / "X.REQ", c.bytes);
    RequestFileLines kept;
    keepRequestFileLines(fs, dir / "X.REQ", kept);
    EXPECT_EQ(countEqualLines(kept, c.requestLine), c.expected);
  }
}

TEST(RequestFileLines, ReadsOnlyWhenTheFileChanges) {
  TempDir dir;
  PosixFileSystem fs;
  writeFile(dir / "A.REQ", "ONE.ZIP\r\n");
  writeFile(dir / "B.REQ", "TWO.ZIP\r\n");
  RequestFileLines kept;
  keepRequestFileLines(fs, dir / "A.REQ", kept);
  // The file changes under the same path, and the old count is still expected. Only the return
  // from B.REQ reads it again, since one file's lines are kept at a time.
  writeFile(dir / "A.REQ", "OTHER.ZIP\r\n");
  keepRequestFileLines(fs, dir / "A.REQ", kept);
  EXPECT_EQ(countEqualLines(kept, "ONE.ZIP"), 1);
  keepRequestFileLines(fs, dir / "B.REQ", kept);
  EXPECT_EQ(countEqualLines(kept, "ONE.ZIP"), 0);
  EXPECT_EQ(countEqualLines(kept, "TWO.ZIP"), 1);
  keepRequestFileLines(fs, dir / "A.REQ", kept);
  EXPECT_EQ(countEqualLines(kept, "OTHER.ZIP"), 1);
}

// After a line is added the kept lines are what a fresh read of the file
// gives: after a last line without its line end, in place of an
// end-of-file mark, and before a Ctrl-Z that other bytes follow.
TEST(RequestFileLines, AnAddedLineIsKeptAsAFreshReadSeesIt) {
  const std::vector<std::string> lines = {"NEW.ZIP", "new.zip", "OLD.ZIP",
                                          "NEW.ZIP !pw", ""};
  const char* befores[] = {nullptr,          "",
                           "OLD.ZIP\r\n",    "OLD.ZIP",
                           "new.zip\r\n\r\n", "OLD.ZIP\r\n\x1a",
                           "OLD.ZIP\x1a\r\n\x1a", "OLD.ZIP\r\n\x1aJUNK",
                           "OLD.ZIP\x1aJUNK"};
  for (const char* before : befores) {
    SCOPED_TRACE(before == nullptr ? "(missing)" : before);
    SessionFixture f;
    const std::string path = f.out + "X.REQ";
    f.session.currentRequestFile = path;
    if (before != nullptr) writeFile(path, before);
    RequestFileLines kept;
    keepRequestFileLines(f.fs, path, kept);
    // The lines pile up in one file: the first meets the ending given by `before`, the later ones
    // the state left by the line before. "NEW.ZIP" and "new.zip" share one key, so a missing file
    // ends with a count of 2 for it.
    for (const std::string& line : lines) {
      ASSERT_EQ(requestAgain(f.session, line, false, &kept), Result::Ok);
      // A new object has an empty path, which forces a real read each time.
      RequestFileLines fresh;
      keepRequestFileLines(f.fs, path, fresh);
      EXPECT_EQ(kept.status, ReadStatus::Ok);
      EXPECT_EQ(kept.lines, fresh.lines);
      EXPECT_EQ(kept.lastLineOpen, fresh.lastLineOpen);
      EXPECT_EQ(kept.endMark, fresh.endMark);
      EXPECT_EQ(kept.markBeforeOtherBytes, fresh.markBeforeOtherBytes);
    }
  }
}

// With the lines kept, a request again reads no file and the outbound is
// searched for the flow file once.
TEST(RequestFileLines, AddingWithKeptLinesReadsNothingAgain) {
  FaultyFileSystem fs;
  SessionFixture f(&fs);
  f.session.settings.flowMode = FlowMode::Clo;
  const std::string path = f.out + "00010002.REQ";
  f.session.currentRequestFile = path;
  // Without a line end here, A.ZIP needs one before it; B.ZIP does not, as the first append
  // cleared that flag.
  writeFile(path, "OLD.ZIP");
  RequestFileLines kept;
  keepRequestFileLines(fs, path, kept);
  ASSERT_EQ(requestAgain(f.session, "A.ZIP", false, &kept), Result::Ok);
  // From here on a read or a directory listing would fail the request, so Ok proves that the kept
  // lines and the known flow file were used.
  fs.failing = {FaultyFileSystem::Op::Read, FaultyFileSystem::Op::OpenRead,
                FaultyFileSystem::Op::ListDirectory};
  ASSERT_EQ(requestAgain(f.session, "B.ZIP", false, &kept), Result::Ok);
  EXPECT_EQ(readFile(path), "OLD.ZIP\r\nA.ZIP\r\nB.ZIP\r\n");
  EXPECT_TRUE(fileExists(f.out + "00010002.CLO"));
  EXPECT_EQ(countEqualLines(kept, "b.zip"), 1);
}

TEST(RequestFileLines, AnUnreadableFileStaysUnreadable) {
  FaultyFileSystem fs;
  fs.failing = {FaultyFileSystem::Op::Read};
  TempDir dir;
  writeFile(dir / "X.REQ", "A.ZIP\r\n");
  RequestFileLines kept;
  keepRequestFileLines(fs, dir / "X.REQ", kept);
  EXPECT_EQ(kept.status, ReadStatus::ReadFailed);
  EXPECT_EQ(kept.readError, EIO);
  EXPECT_EQ(countEqualLines(kept, "A.ZIP"), 0);
  // The read failed with EIO, not because the file was missing, so noting a line must change
  // neither the status nor the count.
  noteAppendedLine(kept, "A.ZIP");
  EXPECT_EQ(kept.status, ReadStatus::ReadFailed);
  EXPECT_EQ(countEqualLines(kept, "A.ZIP"), 0);
}

}  // namespace
}  // namespace quillmar::testing
