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

// The transfers of one pass from in/ to the transfer directory.
struct Pass {
  explicit Pass(SessionFixture& fixture) : f(fixture) {
    transfers.directory = f.xfer;
  }
  TransferResult copy(const std::string& name) {
    return copyReceivedFile(f.session, transfers, f.in, name, failure);
  }
  TransferResult move(const std::string& name) {
    return moveReceivedFile(f.session, transfers, f.in, name, failure);
  }
  TransferResult run(bool moving, const std::string& name) {
    return moving ? move(name) : copy(name);
  }
  bool flush() {
    std::string dir;
    return flushTransfers(f.session, transfers, failure, dir);
  }
  SessionFixture& f;
  Transfers transfers;
  TransferFailure failure;
};

struct stat statOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

TEST(Transfer, CopiesExactlyTheSourceAcrossBlockBoundaries) {
  for (std::size_t size : {0u, 1u, 8191u, 8192u, 8193u, 16384u, 20000u}) {
    SCOPED_TRACE(size);
    SessionFixture f;
    Pass p(f);
    const std::string content = patterned(size);
    writeFile(f.in + "FILES.ZIP", content);
    // An existing, longer destination is replaced whole.
    writeFile(f.xfer + "FILES.ZIP", std::string(30000, 'x'));
    EXPECT_EQ(p.copy("FILES.ZIP"), TransferResult::Done);
    EXPECT_EQ(readFile(f.xfer + "FILES.ZIP"), content);
    EXPECT_EQ(readFile(f.in + "FILES.ZIP"), content);
    EXPECT_NE(f.console.rowText(24).find("Copying files..."),
              std::string::npos);
    EXPECT_EQ(f.streams.both, "");
  }
}

// A move on one file system is a rename: the very file the mailer wrote,
// with its mode and owner, and no byte copied.
TEST(Transfer, MoveIsARenameThatKeepsTheMailersFile) {
  FaultyFileSystem fs;
  SessionFixture f(&fs);
  Pass p(f);
  writeFile(f.in + "FILES.ZIP", patterned(20000));
  ::chmod((f.in + "FILES.ZIP").c_str(), 0604);
  const struct stat before = statOf(f.in + "FILES.ZIP");
  EXPECT_EQ(p.move("FILES.ZIP"), TransferResult::Done);
  const struct stat after = statOf(f.xfer + "FILES.ZIP");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(readFile(f.xfer + "FILES.ZIP"), patterned(20000));
  EXPECT_EQ(listDir(f.in), std::vector<std::string>{});
  EXPECT_EQ(fs.written, std::vector<std::string>{});
  EXPECT_NE(f.console.rowText(24).find("Moving files..."), std::string::npos);
}

// The received name is kept exactly; only a file of exactly that name is
// replaced, and the transfer directory is never listed (its own letter
// case is resolved once, from its parent).
TEST(Transfer, KeepsTheExactNameWithoutListingTheTransferDirectory) {
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving);
    FaultyFileSystem fs;
    SessionFixture f(&fs);
    Pass p(f);
    p.transfers.directory = f.dir / "XFER/";
    writeFile(f.in + "FILES.ZIP", "new");
    writeFile(f.in + "files.zip", "other");
    writeFile(f.in + "NODELIST.Z26", "list");
    writeFile(f.xfer + "Files.Zip", "kept");
    writeFile(f.xfer + "NODELIST.Z26", "older");
    for (const char* name : {"FILES.ZIP", "files.zip", "NODELIST.Z26"}) {
      EXPECT_EQ(p.run(moving, name), TransferResult::Done) << name;
    }
    EXPECT_EQ(listDir(f.xfer),
              (std::vector<std::string>{"FILES.ZIP", "Files.Zip",
                                        "NODELIST.Z26", "files.zip"}));
    EXPECT_EQ(readFile(f.xfer + "FILES.ZIP"), "new");
    EXPECT_EQ(readFile(f.xfer + "files.zip"), "other");
    EXPECT_EQ(readFile(f.xfer + "Files.Zip"), "kept");
    EXPECT_EQ(readFile(f.xfer + "NODELIST.Z26"), "list");
    EXPECT_EQ(fs.listed, std::vector<std::string>{f.dir.path()});
  }
}

TEST(Transfer, KeepsTheDateOnlyWhenAskedAndRead) {
  struct Row {
    bool moving;
    bool keep;
    bool dateUnreadable;
    bool expectOldDate;
  } rows[] = {{false, true, false, true},
              {false, false, false, false},
              {false, true, true, false},
              {true, true, false, true},
              // A moved file gets the date of the move, as a copy does.
              {true, false, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << row.moving << row.keep << row.dateUnreadable);
    FaultyFileSystem fs;
    if (row.dateUnreadable) {
      fs.failing = {FaultyFileSystem::Op::ModificationTime};
      fs.failingPathPart = "/in/";
    }
    SessionFixture f(&fs);
    Pass p(f);
    f.session.settings.keepFileDate = row.keep;
    writeFile(f.in + "A.ZIP", "data");
    PosixFileSystem().setModificationTime(f.in + "A.ZIP", kOldDate);
    EXPECT_EQ(p.run(row.moving, "A.ZIP"), TransferResult::Done);
    const FileTime got = mtimeOf(f.xfer + "A.ZIP");
    EXPECT_EQ(got.seconds == kOldDate.seconds &&
                  got.nanoseconds == kOldDate.nanoseconds,
              row.expectOldDate);
    if (!row.expectOldDate) {
      EXPECT_GT(got.seconds, kOldDate.seconds + 900000000);
    }
  }
}

TEST(Transfer, CopiesAReadOnlySource) {
  SessionFixture f;
  Pass p(f);
  writeFile(f.in + "RO.ZIP", patterned(9000));
  ::chmod((f.in + "RO.ZIP").c_str(), 0444);
  f.session.settings.keepFileDate = true;
  PosixFileSystem().setModificationTime(f.in + "RO.ZIP", kOldDate);
  EXPECT_EQ(p.copy("RO.ZIP"), TransferResult::Done);
  EXPECT_EQ(readFile(f.xfer + "RO.ZIP"), patterned(9000));
  EXPECT_EQ(mtimeOf(f.xfer + "RO.ZIP").seconds, kOldDate.seconds);
}

TEST(Transfer, MissingSourceOrUnwritableDestinationLeavesTheSource) {
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving);
    SessionFixture f;
    Pass p(f);
    EXPECT_EQ(p.run(moving, "GONE.ZIP"), TransferResult::SourceUnreadable);
    EXPECT_EQ(p.failure.step, TransferStep::ReadSource);
    EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{});

    writeFile(f.in + "A.ZIP", "data");
    p.transfers = Transfers{};
    p.transfers.directory = f.dir / "nowhere/";
    EXPECT_EQ(p.run(moving, "A.ZIP"), TransferResult::DestinationUnwritable);
    EXPECT_EQ(p.failure.step, TransferStep::WriteDestination);
    EXPECT_EQ(p.failure.error, ENOENT);
    EXPECT_EQ(readFile(f.in + "A.ZIP"), "data");
    EXPECT_EQ(f.streams.both, "");
  }
}

TEST(Transfer, RefusesToTransferAFileOntoItself) {
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving);
    FaultyFileSystem fs;
    SessionFixture f(&fs);
    writeFile(f.in + "SAME.ZIP", patterned(10000));
    // The inbound itself, in any letter case.
    for (const std::string& dir : {f.in, f.dir / "IN/"}) {
      SCOPED_TRACE(dir);
      Pass p(f);
      p.transfers.directory = dir;
      EXPECT_EQ(p.run(moving, "SAME.ZIP"),
                TransferResult::DestinationUnwritable);
      EXPECT_EQ(p.failure.error, EEXIST);
      EXPECT_EQ(readFile(f.in + "SAME.ZIP"), patterned(10000));
    }
    // A transfer directory holding a second name of the received file:
    // a file with two names is never passed on.
    std::filesystem::create_hard_link(f.in + "SAME.ZIP", f.xfer + "SAME.ZIP");
    Pass p(f);
    EXPECT_EQ(p.run(moving, "SAME.ZIP"), TransferResult::SourceUnreadable);
    EXPECT_EQ(p.failure.reason,
              "a file with more than one name, never passed on");
    EXPECT_EQ(readFile(f.in + "SAME.ZIP"), patterned(10000));
    std::filesystem::remove(f.xfer + "SAME.ZIP");
    EXPECT_EQ(fs.written, std::vector<std::string>{});
    EXPECT_EQ(fs.calls[FaultyFileSystem::Call::Rename], 0);
  }
}

TEST(Transfer, FailuresBeforeTheCopyIsOnDiskKeepTheSource) {
  using Op = FaultyFileSystem::Op;
  for (Op op : {Op::Write, Op::Sync, Op::Close, Op::Read}) {
    SCOPED_TRACE(static_cast<int>(op));
    FaultyFileSystem fs;
    fs.failing = {op};
    fs.failingPathPart = op == Op::Read ? "/in/" : "/xfer/";
    SessionFixture f(&fs);
    Pass p(f);
    writeFile(f.in + "BIG.ZIP", patterned(20000));
    EXPECT_EQ(p.copy("BIG.ZIP"), TransferResult::DestinationUnwritable);
    EXPECT_EQ(p.failure.step, op == Op::Read ? TransferStep::ReadSource
                                             : TransferStep::WriteDestination);
    EXPECT_EQ(readFile(f.in + "BIG.ZIP"), patterned(20000));
    // A partly written copy is not left behind.
    EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{});
  }
}

// Across file systems a move is a copy and a delete. A received file that
// cannot be deleted leaves one copy, the received one, and the failure
// names the delete; an older file of that name in the transfer directory
// is replaced only when the move is done, and is there as before when it
// fails.
TEST(Transfer, MoveAcrossFileSystemsLeavesOneCopy) {
  using Call = FaultyFileSystem::Call;
  struct Row {
    const char* what;
    bool removeFails;
    bool flushFails;
  } rows[] = {{"moved", false, false},
              {"source cannot be deleted", true, false},
              {"copy cannot be flushed", false, true}};
  for (const Row& row : rows) {
    for (const bool olderThere : {false, true}) {
      SCOPED_TRACE(::testing::Message() << row.what << ", older file there: "
                                        << olderThere);
      FaultyFileSystem fs;
      SessionFixture f(&fs);
      Pass p(f);
      writeFile(f.in + "BIG.ZIP", patterned(20000));
      if (olderThere) writeFile(f.xfer + "BIG.ZIP", "older");
      // The first rename is the move's own: another file system.
      fs.failCall = {Call::Rename, 1};
      fs.injectedError = EXDEV;
      if (row.removeFails || row.flushFails) {
        fs.failing = {row.removeFails ? FaultyFileSystem::Op::Remove
                                      : FaultyFileSystem::Op::SyncDirectory};
        fs.failingPathPart = row.removeFails ? "/in/" : "/xfer/";
      }
      const bool ok = !row.removeFails && !row.flushFails;
      EXPECT_EQ(p.move("BIG.ZIP"), ok ? TransferResult::Done
                                      : TransferResult::DestinationUnwritable);
      if (!ok) {
        EXPECT_EQ(p.failure.step, row.removeFails
                                      ? TransferStep::DeleteSource
                                      : TransferStep::WriteDestination);
      }
      if (ok) {
        EXPECT_EQ(readFile(f.xfer + "BIG.ZIP"), patterned(20000));
        EXPECT_EQ(listDir(f.in), std::vector<std::string>{});
        // The transfer directory was flushed before the delete.
        EXPECT_EQ(fs.flushedDirectories, std::vector<std::string>{f.xfer});
      } else {
        EXPECT_EQ(readFile(f.in + "BIG.ZIP"), patterned(20000));
        if (olderThere) {
          EXPECT_EQ(readFile(f.xfer + "BIG.ZIP"), "older");
        }
      }
      // Nothing else is left in the transfer directory.
      EXPECT_EQ(listDir(f.xfer), ok || olderThere
                                     ? std::vector<std::string>{"BIG.ZIP"}
                                     : std::vector<std::string>{});
    }
  }
}

TEST(Transfer, RefusesWhenAnIdentityCannotBeRead) {
  for (bool moving : {false, true}) {
    for (const char* where : {"/in/", "/xfer/"}) {
      SCOPED_TRACE(::testing::Message() << moving << where);
      FaultyFileSystem fs;
      fs.failing = {FaultyFileSystem::Op::Identity};
      fs.failingPathPart = where;
      SessionFixture f(&fs);
      Pass p(f);
      writeFile(f.in + "A.ZIP", "received");
      writeFile(f.xfer + "A.ZIP", "older");
      EXPECT_NE(p.run(moving, "A.ZIP"), TransferResult::Done);
      EXPECT_EQ(p.failure.error, EIO);
      EXPECT_EQ(readFile(f.in + "A.ZIP"), "received");
      EXPECT_EQ(readFile(f.xfer + "A.ZIP"), "older");
      EXPECT_EQ(fs.written, std::vector<std::string>{});
      EXPECT_EQ(fs.calls[FaultyFileSystem::Call::Rename], 0);
    }
  }
}

// Two inbounds may each hold a file of one name: the second never
// replaces what the pass wrote from the first. The same received file
// asked for twice is no conflict: the copy is already there.
TEST(Transfer, NeverReplacesWhatThePassAlreadyWrote) {
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving);
    SessionFixture f;
    Pass p(f);
    const std::string second = f.dir / "in2/";
    makeDir(second);
    writeFile(f.in + "A.ZIP", "first");
    writeFile(second + "A.ZIP", "second");
    EXPECT_EQ(p.run(moving, "A.ZIP"), TransferResult::Done);
    TransferFailure failure;
    EXPECT_EQ(moving ? moveReceivedFile(f.session, p.transfers, second,
                                        "A.ZIP", failure)
                     : copyReceivedFile(f.session, p.transfers, second,
                                        "A.ZIP", failure),
              TransferResult::DestinationUnwritable);
    EXPECT_EQ(failure.error, EEXIST);
    EXPECT_EQ(readFile(f.xfer + "A.ZIP"), "first");
    EXPECT_EQ(readFile(second + "A.ZIP"), "second") << "stays in its inbound";
  }
  SessionFixture f;
  Pass p(f);
  writeFile(f.in + "FILES.ZIP", "data");
  EXPECT_EQ(p.copy("FILES.ZIP"), TransferResult::Done);
  EXPECT_EQ(p.copy("FILES.ZIP"), TransferResult::Done);
  EXPECT_EQ(readFile(f.xfer + "FILES.ZIP"), "data");
}

TEST(Transfer, NeverWritesThroughOrOverALinkInTheTransferDirectory) {
  for (bool moving : {false, true}) {
    for (bool dangling : {false, true}) {
      SCOPED_TRACE(::testing::Message() << moving << dangling);
      SessionFixture f;
      Pass p(f);
      const std::string victim = f.dir / "victim";
      if (!dangling) writeFile(victim, "precious");
      ASSERT_EQ(::symlink(victim.c_str(), (f.xfer + "FILES.ZIP").c_str()), 0);
      writeFile(f.in + "FILES.ZIP", "received");
      EXPECT_EQ(p.run(moving, "FILES.ZIP"),
                TransferResult::DestinationUnwritable);
      EXPECT_EQ(p.failure.error, ELOOP);
      EXPECT_EQ(readFile(f.in + "FILES.ZIP"), "received");
      EXPECT_EQ(fileExists(victim), !dangling);
      if (!dangling) {
        EXPECT_EQ(readFile(victim), "precious");
      }
      EXPECT_TRUE(S_ISLNK(statOf(f.xfer + "FILES.ZIP").st_mode));
      EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{"FILES.ZIP"});
    }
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
    Pass p(f);
    fs.failCall = {call, call == Call::Write ? 2 : 1};
    writeFile(f.in + "BIG.ZIP", patterned(20000));
    writeFile(f.xfer + "BIG.ZIP", "older");
    EXPECT_EQ(p.copy("BIG.ZIP"), TransferResult::DestinationUnwritable);
    EXPECT_EQ(p.failure.error, EIO);
    EXPECT_EQ(readFile(f.xfer + "BIG.ZIP"), "older");
    EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{"BIG.ZIP"});
    EXPECT_EQ(readFile(f.in + "BIG.ZIP"), patterned(20000));
  }
}

// Each copy is flushed before its rename; the directories are flushed
// once for the whole pass, the transfer directory first.
TEST(Transfer, DirectoriesAreFlushedOnceForThePass) {
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving);
    FaultyFileSystem fs;
    SessionFixture f(&fs);
    Pass p(f);
    for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) {
      writeFile(f.in + name, name);
      EXPECT_EQ(p.run(moving, name), TransferResult::Done);
    }
    EXPECT_EQ(fs.calls[FaultyFileSystem::Call::Sync], moving ? 0 : 3);
    EXPECT_TRUE(p.flush());
    const std::vector<std::string> flushed =
        moving ? std::vector<std::string>{f.xfer, f.in}
               : std::vector<std::string>{f.xfer};
    EXPECT_EQ(fs.flushedDirectories, flushed);
    // Nothing changed since: nothing more to flush.
    EXPECT_TRUE(p.flush());
    EXPECT_EQ(fs.flushedDirectories.size(), moving ? 2u : 1u);
  }
}

// A transfer touches no other file in the transfer directory: files of
// other people and tools stay, and so does a temporary file a crash left
// (the directory is never listed to look for one).
TEST(Transfer, NoOtherFileOfTheTransferDirectoryIsTouched) {
  SessionFixture f;
  Pass p(f);
  const std::vector<std::string> others = {
      ".A.ZIP.Ab12Cd", ".NODELIST.ZIP.oldver", ".quillmar-QwErTyUiOpAs"};
  for (const std::string& n : others) writeFile(f.xfer + n, "theirs");
  const auto old = std::filesystem::file_time_type::clock::now() -
                   std::chrono::hours(2);
  for (const auto& e : std::filesystem::directory_iterator(f.xfer)) {
    std::filesystem::last_write_time(e.path(), old);
  }
  writeFile(f.in + "A.ZIP", "data");
  writeFile(f.in + "NODELIST.ZIP", "list");
  EXPECT_EQ(p.copy("A.ZIP"), TransferResult::Done);
  EXPECT_EQ(p.move("NODELIST.ZIP"), TransferResult::Done);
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
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving);
    SessionFixture f;
    Pass p(f);
    const std::string name = std::string(251, 'L') + ".ZIP";
    writeFile(f.in + name, "data");
    EXPECT_EQ(p.run(moving, name), TransferResult::Done);
    EXPECT_EQ(listDir(f.xfer), std::vector<std::string>{name});
    EXPECT_EQ(readFile(f.xfer + name), "data");
  }
}

}  // namespace
}  // namespace quillmar::testing
