#include "outpass/transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "test_support.h"

namespace quillmar::testing {
namespace {

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 8192) % 251);
  }
  return bytes;
}

FileTime mtimeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

const FileTime kOldDate{820454400, 123456789};  // 1996, with nanoseconds

TEST(Transfer, CopiesExactlyTheSourceAcrossBlockBoundaries) {
  for (std::size_t size : {0u, 1u, 8191u, 8192u, 8193u, 16384u, 20000u}) {
    SCOPED_TRACE(size);
    SessionFixture f;
    const std::string content = patterned(size);
    writeFile(f.in + "FILES.ZIP", content);
    // An existing, longer destination is replaced whole.
    writeFile(f.xfer + "FILES.ZIP", std::string(30000, 'x'));
    EXPECT_EQ(copyReceivedFile(f.session, f.in + "FILES.ZIP",
                               f.xfer + "FILES.ZIP"),
              TransferResult::Done);
    EXPECT_EQ(readFile(f.xfer + "FILES.ZIP"), content);
    EXPECT_EQ(readFile(f.in + "FILES.ZIP"), content);
    EXPECT_NE(f.console.rowText(24).find("Copying files..."),
              std::string::npos);
    EXPECT_EQ(f.streams.both, "");
  }
}

TEST(Transfer, MoveDeletesTheSourceAfterTheCopy) {
  SessionFixture f;
  const std::string content = patterned(20000);
  writeFile(f.in + "files.zip", content);
  // The requested name finds the received file in other letter case; the
  // copy takes the requested name.
  EXPECT_EQ(moveReceivedFile(f.session, f.in + "FILES.ZIP",
                             f.xfer + "FILES.ZIP"),
            TransferResult::Done);
  EXPECT_EQ(readFile(f.xfer + "FILES.ZIP"), content);
  EXPECT_EQ(listDir(f.in), std::vector<std::string>{});
  EXPECT_NE(f.console.rowText(24).find("Moving files..."), std::string::npos);
}

TEST(Transfer, ReplacesADestinationInOtherLetterCase) {
  SessionFixture f;
  writeFile(f.in + "FILES.ZIP", "new");
  writeFile(f.xfer + "files.zip", "old content");
  EXPECT_EQ(copyReceivedFile(f.session, f.in + "FILES.ZIP",
                             f.xfer + "FILES.ZIP"),
            TransferResult::Done);
  EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{"files.zip"});
  EXPECT_EQ(readFile(f.xfer + "files.zip"), "new");
}

TEST(Transfer, KeepsTheDateOnlyWhenAskedAndRead) {
  struct Row {
    bool keep;
    bool dateUnreadable;
    bool expectOldDate;
  } rows[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.keep << row.dateUnreadable);
    FaultyFileSystem fs;
    if (row.dateUnreadable) {
      fs.failing = {FaultyFileSystem::Op::ModificationTime};
      fs.failingPathPart = "/in/";
    }
    SessionFixture f(&fs);
    f.session.settings.keepFileDate = row.keep;
    writeFile(f.in + "A.ZIP", "data");
    PosixFileSystem().setModificationTime(f.in + "A.ZIP", kOldDate);
    EXPECT_EQ(moveReceivedFile(f.session, f.in + "A.ZIP", f.xfer + "A.ZIP"),
              TransferResult::Done);
    const FileTime got = mtimeOf(f.xfer + "A.ZIP");
    EXPECT_EQ(got.seconds == kOldDate.seconds &&
                  got.nanoseconds == kOldDate.nanoseconds,
              row.expectOldDate);
  }
}

TEST(Transfer, CopiesAReadOnlySource) {
  SessionFixture f;
  writeFile(f.in + "RO.ZIP", patterned(9000));
  ::chmod((f.in + "RO.ZIP").c_str(), 0444);
  f.session.settings.keepFileDate = true;
  PosixFileSystem().setModificationTime(f.in + "RO.ZIP", kOldDate);
  EXPECT_EQ(moveReceivedFile(f.session, f.in + "RO.ZIP", f.xfer + "RO.ZIP"),
            TransferResult::Done);
  EXPECT_EQ(readFile(f.xfer + "RO.ZIP"), patterned(9000));
  EXPECT_EQ(mtimeOf(f.xfer + "RO.ZIP").seconds, kOldDate.seconds);
  EXPECT_FALSE(fileExists(f.in + "RO.ZIP"));
}

TEST(Transfer, MissingSourceOrUnwritableDestinationLeavesTheSource) {
  SessionFixture f;
  EXPECT_EQ(moveReceivedFile(f.session, f.in + "GONE.ZIP", f.xfer + "GONE.ZIP"),
            TransferResult::SourceUnreadable);
  EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{});

  writeFile(f.in + "A.ZIP", "data");
  EXPECT_EQ(moveReceivedFile(f.session, f.in + "A.ZIP",
                             f.dir / "nowhere/A.ZIP"),
            TransferResult::DestinationUnwritable);
  EXPECT_EQ(readFile(f.in + "A.ZIP"), "data");
  EXPECT_EQ(f.streams.both, "");
}

TEST(Transfer, RefusesToCopyAFileOntoItself) {
  FaultyFileSystem fs;
  SessionFixture f(&fs);
  writeFile(f.in + "SAME.ZIP", patterned(10000));
  std::filesystem::create_hard_link((f.in + "SAME.ZIP"), f.xfer + "LINKED.ZIP");
  const std::string same[] = {f.in + "SAME.ZIP", f.in + "same.zip",
                              f.xfer + "LINKED.ZIP"};
  for (const std::string& destination : same) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(copyReceivedFile(f.session, f.in + "SAME.ZIP", destination),
              TransferResult::DestinationUnwritable);
    EXPECT_EQ(moveReceivedFile(f.session, f.in + "SAME.ZIP", destination),
              TransferResult::DestinationUnwritable);
    EXPECT_EQ(readFile(f.in + "SAME.ZIP"), patterned(10000));
  }
  EXPECT_EQ(fs.written, std::vector<std::string>{});
}

TEST(Transfer, FailuresBeforeTheCopyIsOnDiskKeepTheSource) {
  using Op = FaultyFileSystem::Op;
  for (Op op : {Op::Write, Op::Sync, Op::Close, Op::Read}) {
    SCOPED_TRACE(static_cast<int>(op));
    FaultyFileSystem fs;
    fs.failing = {op};
    fs.failingPathPart = op == Op::Read ? "/in/" : "/xfer/";
    SessionFixture f(&fs);
    writeFile(f.in + "BIG.ZIP", patterned(20000));
    EXPECT_EQ(moveReceivedFile(f.session, f.in + "BIG.ZIP", f.xfer + "BIG.ZIP"),
              TransferResult::DestinationUnwritable);
    EXPECT_EQ(readFile(f.in + "BIG.ZIP"), patterned(20000));
    // A partly written copy is not left behind.
    EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{});
  }
}

TEST(Transfer, MoveWhoseSourceCannotBeDeletedKeepsBoth) {
  FaultyFileSystem fs;
  fs.failing = {FaultyFileSystem::Op::Remove};
  fs.failingPathPart = "/in/";
  SessionFixture f(&fs);
  writeFile(f.in + "A.ZIP", "data");
  EXPECT_EQ(moveReceivedFile(f.session, f.in + "A.ZIP", f.xfer + "A.ZIP"),
            TransferResult::DestinationUnwritable);
  EXPECT_EQ(readFile(f.in + "A.ZIP"), "data");
  EXPECT_EQ(readFile(f.xfer + "A.ZIP"), "data");
}

TEST(Transfer, RefusesWhenAnIdentityCannotBeRead) {
  for (const char* where : {"/in/", "/xfer/"}) {
    SCOPED_TRACE(where);
    FaultyFileSystem fs;
    fs.failing = {FaultyFileSystem::Op::Identity};
    fs.failingPathPart = where;
    SessionFixture f(&fs);
    writeFile(f.in + "A.ZIP", "received");
    writeFile(f.xfer + "A.ZIP", "older");
    errno = 0;
    EXPECT_EQ(moveReceivedFile(f.session, f.in + "A.ZIP", f.xfer + "A.ZIP"),
              TransferResult::DestinationUnwritable);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(readFile(f.in + "A.ZIP"), "received");
    EXPECT_EQ(readFile(f.xfer + "A.ZIP"), "older");
    EXPECT_EQ(fs.written, std::vector<std::string>{});
  }
}

TEST(Transfer, NeverReplacesWhatTheRunAlreadyWrote) {
  for (bool move : {false, true}) {
    SCOPED_TRACE(move);
    SessionFixture f;
    auto transfer = move ? moveReceivedFile : copyReceivedFile;
    writeFile(f.in + "a.zip", "first");
    writeFile(f.in + "A.ZIP", "second");
    EXPECT_EQ(transfer(f.session, f.in + "a.zip", f.xfer + "a.zip"),
              TransferResult::Done);
    errno = 0;
    EXPECT_EQ(transfer(f.session, f.in + "A.ZIP", f.xfer + "A.ZIP"),
              TransferResult::DestinationUnwritable);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{"a.zip"});
    EXPECT_EQ(readFile(f.xfer + "a.zip"), "first");
    EXPECT_EQ(readFile(f.in + "A.ZIP"), "second") << "stays in the inbound";
  }
  // The same received file asked for twice (two request files) is no
  // conflict: the copy is already there.
  SessionFixture f;
  writeFile(f.in + "FILES.ZIP", "data");
  EXPECT_EQ(copyReceivedFile(f.session, f.in + "FILES.ZIP", f.xfer + "FILES.ZIP"),
            TransferResult::Done);
  EXPECT_EQ(copyReceivedFile(f.session, f.in + "FILES.ZIP", f.xfer + "FILES.ZIP"),
            TransferResult::Done);
  EXPECT_EQ(readFile(f.xfer + "FILES.ZIP"), "data");
}

TEST(Transfer, NeverWritesThroughALinkInTheTransferDirectory) {
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling);
    SessionFixture f;
    const std::string victim = f.dir / "victim";
    if (!dangling) writeFile(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), (f.xfer + "FILES.ZIP").c_str()), 0);
    writeFile(f.in + "FILES.ZIP", "received");
    errno = 0;
    EXPECT_EQ(moveReceivedFile(f.session, f.in + "FILES.ZIP",
                               f.xfer + "FILES.ZIP"),
              TransferResult::DestinationUnwritable);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(readFile(f.in + "FILES.ZIP"), "received");
    EXPECT_EQ(fileExists(victim), !dangling);
    if (!dangling) {
      EXPECT_EQ(readFile(victim), "precious");
    }
    EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{"FILES.ZIP"});
  }
}

TEST(Transfer, AnOlderFileSurvivesUntilTheNewOneIsWhole) {
  using Call = FaultyFileSystem::Call;
  // Each failure comes while the copy is not yet under its name: the
  // second block's write, the flush of the copy, its rename.
  for (Call call : {Call::Write, Call::Sync, Call::Rename}) {
    SCOPED_TRACE(FaultyFileSystem::callName(call));
    FaultyFileSystem fs;
    SessionFixture f(&fs);
    fs.failCall = {call, call == Call::Write ? 2 : 1};
    writeFile(f.in + "BIG.ZIP", patterned(20000));
    writeFile(f.xfer + "BIG.ZIP", "older");
    errno = 0;
    EXPECT_EQ(moveReceivedFile(f.session, f.in + "BIG.ZIP", f.xfer + "BIG.ZIP"),
              TransferResult::DestinationUnwritable);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(readFile(f.xfer + "BIG.ZIP"), "older");
    EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{"BIG.ZIP"});
    EXPECT_EQ(readFile(f.in + "BIG.ZIP"), patterned(20000));
  }
}

TEST(Transfer, MoveDeletesOnlyAfterTheCopyIsFlushedAndFlushesTheDelete) {
  for (const char* where : {"/xfer/", "/in/"}) {
    SCOPED_TRACE(where);
    FaultyFileSystem fs;
    fs.failing = {FaultyFileSystem::Op::SyncDirectory};
    fs.failingPathPart = where;
    SessionFixture f(&fs);
    writeFile(f.in + "A.ZIP", "data");
    EXPECT_EQ(moveReceivedFile(f.session, f.in + "A.ZIP", f.xfer + "A.ZIP"),
              TransferResult::DestinationUnwritable);
    EXPECT_EQ(readFile(f.xfer + "A.ZIP"), "data");
    // The source goes only once the transfer directory is flushed.
    EXPECT_EQ(fileExists(f.in + "A.ZIP"), std::string(where) == "/xfer/");
  }
}

// Only the program's own temporary file, left by a crash an hour ago or
// more, is cleaned away; files of other people and tools stay.
TEST(Transfer, OnlyOurOldLeftoverIsRemovedBesideATransfer) {
  SessionFixture f;
  const std::vector<std::string> others = {
      ".A.ZIP.Ab12Cd", ".NODELIST.ZIP.oldver", ".NODELIST.ZIP.xY7kQ2"};
  for (const std::string& n : others) writeFile(f.xfer + n, "theirs");
  writeFile(f.xfer + ".quillmar-QwErTyUiOpAs", std::string(8192, 'x'));
  const auto old = std::filesystem::file_time_type::clock::now() -
                   std::chrono::hours(2);
  for (const auto& e : std::filesystem::directory_iterator(f.xfer)) {
    std::filesystem::last_write_time(e.path(), old);
  }
  writeFile(f.in + "A.ZIP", "data");
  writeFile(f.in + "NODELIST.ZIP", "list");
  EXPECT_EQ(copyReceivedFile(f.session, f.in + "A.ZIP", f.xfer + "A.ZIP"),
            TransferResult::Done);
  EXPECT_EQ(moveReceivedFile(f.session, f.in + "NODELIST.ZIP",
                             f.xfer + "NODELIST.ZIP"),
            TransferResult::Done);
  std::vector<std::string> expected = others;
  expected.push_back("A.ZIP");
  expected.push_back("NODELIST.ZIP");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listDir(f.xfer), expected);
  for (const std::string& n : others) EXPECT_EQ(readFile(f.xfer + n), "theirs");
}

// A name as long as the file system allows is transferred: the temporary
// file's name does not grow with it.
TEST(Transfer, TheLongestNameIsTransferred) {
  SessionFixture f;
  const std::string name = std::string(251, 'L') + ".ZIP";
  writeFile(f.in + name, "data");
  EXPECT_EQ(moveReceivedFile(f.session, f.in + name, f.xfer + name),
            TransferResult::Done);
  EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{name});
  EXPECT_EQ(readFile(f.xfer + name), "data");
}

}  // namespace
}  // namespace quillmar::testing
