/*
 * Runs whole-file replacement against real temporary directories, then checks the errno values
 * that the POSIX file system class beneath it reports. A typical test builds a directory, calls
 * replaceFile, and compares both the content and the complete listing, so a stray temporary file
 * fails it as surely as wrong bytes. FaultyFileSystem takes over where the error must come from
 * one chosen operation. errno is set to 0 before a call whose errno is checked, so a stale value
 * cannot pass for a reported one.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <string>
#include <vector>

#include "test_support.h"

namespace quillmar {
namespace {

using testing::FaultyFileSystem;
using testing::fileExists;
using testing::listDir;
using testing::makeDir;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using Names = std::vector<std::string>;
using Op = FaultyFileSystem::Op;

// readlink fails on a plain file or a missing name, so both give an empty string, and comparing
// the text before and after also shows that a plain file did not become a link. readlink adds no
// terminating NUL; its count gives the length.
std::string linkText(const std::string& path) {
  char buffer[512];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string()
               : std::string(buffer, static_cast<std::size_t>(n));
}

TEST(AtomicFile, LinksAreFollowedToTheirTargetOrRefused) {
  struct Case {
    const char* what;
    Links links;
    // Made in dir before the replacement of dir/work/FILE.
    void (*setUp)(const std::string& dir);
    bool ok;
    const char* replaced;  // the file that must hold "NEW" afterwards
  };
  const Case cases[] = {
      {"plain file", Links::Refuse,
       [](const std::string& d) { writeFile(d + "work/FILE", "OLD"); }, true,
       "work/FILE"},
      {"relative link", Links::Follow,
       [](const std::string& d) {
         writeFile(d + "elsewhere/FILE", "OLD");
         // A relative target counts from the directory that holds the link: ../elsewhere starts at
         // work/, not at the current directory.
         std::filesystem::create_symlink("../elsewhere/FILE", d + "work/FILE");
       },
       true, "elsewhere/FILE"},
      {"chain of an absolute and a relative link", Links::Follow,
       [](const std::string& d) {
         writeFile(d + "elsewhere/REAL", "OLD");
         // This target is relative to elsewhere/, while the link leading here is absolute, so the
         // base directory has to change along the chain: work/FILE, elsewhere/MIDDLE,
         // elsewhere/REAL.
         std::filesystem::create_symlink("REAL", d + "elsewhere/MIDDLE");
         std::filesystem::create_symlink((d + "elsewhere/MIDDLE"), d + "work/FILE");
       },
       true, "elsewhere/REAL"},
      {"dangling link", Links::Follow,
       [](const std::string& d) {
         std::filesystem::create_symlink("../elsewhere/FILE", d + "work/FILE");
       },
       true, "elsewhere/FILE"},
      {"link refused", Links::Refuse,
       [](const std::string& d) {
         writeFile(d + "elsewhere/FILE", "OLD");
         std::filesystem::create_symlink("../elsewhere/FILE", d + "work/FILE");
       },
       false, nullptr},
      {"dangling link refused", Links::Refuse,
       [](const std::string& d) {
         std::filesystem::create_symlink("../elsewhere/FILE", d + "work/FILE");
       },
       false, nullptr},
      {"link loop", Links::Follow,
       [](const std::string& d) {
         std::filesystem::create_symlink("FILE", d + "work/FILE");
       },
       false, nullptr},
      // A link that a group member or another user could have planted is
      // never followed.
      {"link in a group-writable directory", Links::Follow,
       [](const std::string& d) {
         writeFile(d + "elsewhere/FILE", "OLD");
         std::filesystem::create_symlink("../elsewhere/FILE", d + "work/FILE");
         ::chmod((d + "work").c_str(), 02775);
       },
       false, nullptr},
      {"link in a sticky world-writable directory", Links::Follow,
       [](const std::string& d) {
         // The sticky bit keeps users from removing each other's files but lets them create new
         // names, so a link here may be anyone's.
         writeFile(d + "elsewhere/FILE", "OLD");
         std::filesystem::create_symlink("../elsewhere/FILE", d + "work/FILE");
         ::chmod((d + "work").c_str(), 01777);
       },
       false, nullptr},
      {"second link of a chain in a group-writable directory", Links::Follow,
       [](const std::string& d) {
         writeFile(d + "elsewhere/FILE", "OLD");
         makeDir(d + "shared");
         // work/FILE passes the check and leads to shared/MID; mode 0770 lets the group write
         // shared/, so the chain must stop at its second link. Checking the first link alone would
         // replace elsewhere/FILE.
         std::filesystem::create_symlink("../elsewhere/FILE", d + "shared/MID");
         std::filesystem::create_symlink("../shared/MID", d + "work/FILE");
         ::chmod((d + "shared").c_str(), 0770);
       },
       false, nullptr},
      {"link in a directory only its owner writes", Links::Follow,
       [](const std::string& d) {
         writeFile(d + "elsewhere/FILE", "OLD");
         std::filesystem::create_symlink("../elsewhere/FILE", d + "work/FILE");
         ::chmod((d + "work").c_str(), 0755);
       },
       true, "elsewhere/FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    makeDir(dir / "work");
    makeDir(dir / "elsewhere");
    c.setUp(dir.path());
    const Names before = listDir(dir / "elsewhere");
    const std::string linkBefore = linkText(dir / "work/FILE");
    PosixFileSystem fs;
    errno = 0;
    EXPECT_EQ(replaceFile(fs, dir / "work/FILE", "NEW", c.links), c.ok);
    if (c.ok) {
      EXPECT_EQ(readFile(dir / c.replaced), "NEW");
    } else {
      EXPECT_EQ(errno, ELOOP);
      EXPECT_EQ(listDir(dir / "elsewhere"), before) << "nothing written there";
      // The dangling link and the link loop leave elsewhere/ empty, so there is no old content to
      // compare.
      if (!before.empty()) {
        EXPECT_EQ(readFile(dir / "elsewhere/FILE"), "OLD");
      }
    }
    // A link stays a link, pointing where it did; no temporary file stays.
    EXPECT_EQ(linkText(dir / "work/FILE"), linkBefore);
    EXPECT_EQ(listDir(dir / "work"), Names{"FILE"});
  }
}

// Sets the file's last modification `seconds` into the past.
void age(const std::string& path, int seconds) {
  // The file clock may count from another epoch than the system clock, so the time is taken from
  // the clock that last_write_time uses.
  const auto then = std::filesystem::file_time_type::clock::now() -
                    std::chrono::seconds(seconds);
  std::filesystem::last_write_time(path, then);
}

TEST(AtomicFile, OnlyOurOwnOldLeftoversAreRemoved) {
  TempDir dir;
  writeFile(dir / ".quillmar-abcdefghijkl", "crash");
  // Two hours, 7200 seconds, is past the one-hour limit; with the right name and owner this is the
  // one file that must go.
  age(dir / ".quillmar-abcdefghijkl", 2 * 60 * 60);
  // Among these are near misses of the name: eleven letters, thirteen, a digit in the twelfth
  // place, a capital Q, no leading dot. They are old enough to go, so the name alone must protect
  // them.
  const Names kept = {
      // Another run may still be writing a young one.
      ".quillmar-ABCDEFGHIJKL",
      // Not of the form, however old: a sysop's backup, another tool's
      // temporary files, the old naming.
      ".QUILLMAR.CNT.backup", ".NODELIST.ZIP.oldver", ".quillmar-abcdefghijk",
      ".quillmar-abcdefghijklm", ".quillmar-abcdefghijk1", ".Quillmar-abcdefghijkl",
      ".QUILLMAR.CNT.a1B2c3", "quillmar-abcdefghijkl"};
  for (const std::string& n : kept) {
    writeFile(dir / n, "keep");
    // The first entry stays young, so its position in the list matters: its name is well formed
    // and its age is what saves it.
    if (n != kept.front()) age(dir / n, 2 * 60 * 60);
  }
  // Name, owner and age all fit here, twelve letters included; it stays because it is a directory.
  makeDir(dir / ".quillmar-directoryzzz");
  age(dir / ".quillmar-directoryzzz", 2 * 60 * 60);
  writeFile(dir / "QUILLMAR.CNT", "OLD");
  PosixFileSystem fs;
  ASSERT_TRUE(replaceFile(fs, dir / "QUILLMAR.CNT", "NEW", Links::Follow));
  Names expected = kept;
  expected.push_back("QUILLMAR.CNT");
  expected.push_back(".quillmar-directoryzzz");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listDir(dir.path()), expected);
}

TEST(AtomicFile, AnotherUsersLeftoverStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TempDir dir;
  writeFile(dir / ".quillmar-abcdefghijkl", "theirs");
  // The name and the age qualify the file for removal, so the changed owner is what must keep it.
  ASSERT_EQ(::chown((dir / ".quillmar-abcdefghijkl").c_str(), 61001, 61001), 0);
  age(dir / ".quillmar-abcdefghijkl", 2 * 60 * 60);
  PosixFileSystem fs;
  ASSERT_TRUE(replaceFile(fs, dir / "QUILLMAR.CNT", "NEW", Links::Follow));
  EXPECT_EQ(listDir(dir.path()),
            (Names{".quillmar-abcdefghijkl", "QUILLMAR.CNT"}));
}

TEST(AtomicFile, LinksOfOtherUsersAreNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link away";
  // Who owns the link, who owns the directory holding it.
  struct Case {
    uid_t link, directory;
    bool ok;
  };
  // The first two rows break one ownership condition each; the third, with root owning both, shows
  // that the setup itself permits following.
  for (const Case c : {Case{61001, 0, false}, Case{0, 61001, false},
                       Case{0, 0, true}}) {
    SCOPED_TRACE(::testing::Message() << c.link << " " << c.directory);
    TempDir dir;
    makeDir(dir / "work");
    writeFile(dir / "FILE", "OLD");
    std::filesystem::create_symlink(dir / "FILE", dir / "work/FILE");
    // lchown changes the link itself; chown would follow it and give away the target.
    ASSERT_EQ(::lchown((dir / "work/FILE").c_str(), c.link, c.link), 0);
    ASSERT_EQ(::chown((dir / "work").c_str(), c.directory, c.directory), 0);
    PosixFileSystem fs;
    errno = 0;
    EXPECT_EQ(replaceFile(fs, dir / "work/FILE", "NEW", Links::Follow), c.ok);
    EXPECT_EQ(readFile(dir / "FILE"), c.ok ? "NEW" : "OLD");
    if (!c.ok) {
      EXPECT_EQ(errno, ELOOP);
    }
  }
}

TEST(AtomicFile, ANewFileGetsTheModeOfItsKind) {
  // The umask belongs to the whole process, and umask() reports the old value only while setting a
  // new one, so this call saves it for the end; 027 is replaced in each round.
  const mode_t mask = ::umask(027);
  struct Case {
    Links links;
    mode_t umask, mode;
  };
  // Follow starts from 0640 and Refuse from 0666, less the umask bits: 0640 without 077 is 0600,
  // 0666 without 022 is 0644, and without 002 it is 0664.
  for (const Case c : {Case{Links::Follow, 022, 0640}, Case{Links::Follow, 077, 0600},
                       Case{Links::Refuse, 022, 0644}, Case{Links::Refuse, 002, 0664}}) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.umask);
    ::umask(c.umask);
    TempDir dir;
    PosixFileSystem fs;
    ASSERT_TRUE(replaceFile(fs, dir / "QUILLMAR.TMP", "NEW", c.links));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "QUILLMAR.TMP").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  ::umask(mask);
}

TEST(AtomicFile, TemporaryNamesFitBesideTheLongestName) {
  TempDir dir;
  // 255 bytes is the usual limit for one name on Linux file systems. A temporary name made by
  // lengthening this one would be refused; the fixed form takes 22: ten for the prefix and twelve
  // letters.
  const std::string name(255, 'n');
  PosixFileSystem fs;
  ASSERT_TRUE(replaceFile(fs, dir / name, "NEW", Links::Refuse));
  EXPECT_EQ(readFile(dir / name), "NEW");
  std::string made;
  const FileHandle f = createTemporaryFile(fs, dir.path(), made);
  ASSERT_NE(f, kNoFile);
  fs.close(f);
  EXPECT_EQ(made.substr(0, dir.path().size()), dir.path());
  EXPECT_TRUE(isTemporaryName(made.substr(dir.path().size()))) << made;
}

TEST(AtomicFile, AGroupThatCannotBeGivenIsNoFailure) {
  struct Case {
    int error;
    bool ok;
  };
  // EIO is an error of another kind and must stop the replacement before the rename, so the old
  // content is still there.
  for (const Case c :
       {Case{EPERM, true}, Case{EINVAL, true}, Case{EIO, false}}) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    writeFile(dir / "QUILLMAR.TMP", "OLD");
    // 0640 differs from the 0600 a temporary file is created with, so a mode that was not carried
    // over would show.
    ASSERT_EQ(::chmod((dir / "QUILLMAR.TMP").c_str(), 0640), 0);
    FaultyFileSystem fs;
    fs.failing = {Op::SetGroup};
    fs.injectedError = c.error;
    errno = 0;
    EXPECT_EQ(replaceFile(fs, dir / "QUILLMAR.TMP", "NEW", Links::Follow),
              c.ok);
    EXPECT_EQ(readFile(dir / "QUILLMAR.TMP"), c.ok ? "NEW" : "OLD");
    if (!c.ok) {
      EXPECT_EQ(errno, EIO);
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "QUILLMAR.TMP").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode is kept all the same";
    EXPECT_EQ(listDir(dir.path()), Names{"QUILLMAR.TMP"});
  }
}

TEST(AtomicFile, AnyFailureKeepsTheOldFileAndTellsWhy) {
  // The operations up to and including the rename: when one fails, the old file must still be in
  // place. Close is among them because a delayed write error may be reported only there.
  for (Op op : {Op::ReadLink, Op::Access, Op::ListDirectory, Op::CreateUnique,
                Op::Write, Op::SetMode, Op::Sync, Op::Close, Op::Rename}) {
    // Asked for in other letter case, the file is found through a listing;
    // a listing that fails never makes a second file of the name.
    for (const char* asked : {"QUILLMAR.CNT", "quillmar.cnt"}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(op) << asked);
      TempDir dir;
      writeFile(dir / "QUILLMAR.CNT", "OLD");
      FaultyFileSystem fs;
      fs.failing = {op};
      errno = 0;
      EXPECT_FALSE(replaceFile(fs, dir / asked, "NEW", Links::Follow));
      // Where a temporary file was already made, its removal comes after the failure and must not
      // disturb the errno of the operation that failed.
      EXPECT_EQ(errno, EIO);
      EXPECT_EQ(readFile(dir / "QUILLMAR.CNT"), "OLD");
      EXPECT_EQ(listDir(dir.path()), Names{"QUILLMAR.CNT"})
          << "the temporary file is removed";
    }
  }
}

TEST(AtomicFile, TheDirectoryIsFlushedAfterTheRename) {
  TempDir dir;
  writeFile(dir / "QUILLMAR.CNT", "OLD");
  FaultyFileSystem fs;
  // The directory flush follows the rename, so this failure comes too late to leave the old file.
  fs.failing = {Op::SyncDirectory};
  errno = 0;
  // The new file is in place, but a flush that failed is reported.
  EXPECT_FALSE(replaceFile(fs, dir / "QUILLMAR.CNT", "NEW", Links::Follow));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(readFile(dir / "QUILLMAR.CNT"), "NEW");
  EXPECT_EQ(fs.calls[FaultyFileSystem::Call::Sync], 2)
      << "the file, then its directory";
}


// After every failed call of the real file system errno tells why.
TEST(PosixFileSystemErrors, EveryFailureSetsErrno) {
  TempDir dir;
  writeFile(dir / "FILE", "x");
  makeDir(dir / "DIR");
  std::filesystem::create_symlink("FILE", dir / "LINK");
  ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0600), 0);
  PosixFileSystem fs;
  struct Case {
    const char* what;
    int error;
    bool (*call)(PosixFileSystem& fs, const std::string& d);
  };
  const Case cases[] = {
      {"open missing", ENOENT,
       [](PosixFileSystem& f, const std::string& d) {
         return f.open(d + "missing", OpenMode::Read) != kNoFile;
       }},
      {"open directory", EISDIR,
       [](PosixFileSystem& f, const std::string& d) {
         // open() itself accepts a directory for reading, so EISDIR has to come from a further
         // check.
         return f.open(d + "DIR", OpenMode::Read) != kNoFile;
       }},
      {"append to link refused", ELOOP,
       [](PosixFileSystem& f, const std::string& d) {
         return f.open(d + "LINK", OpenMode::AppendNoFollow) != kNoFile;
       }},
      {"open name with NUL", ENOENT,
       [](PosixFileSystem& f, const std::string& d) {
         // The length keeps the NUL and the X inside the string. FILE exists, so a path cut at the
         // NUL would open it; ENOENT shows that the whole name counts.
         return f.open(d + std::string("FILE\0X", 6), OpenMode::Read) !=
                kNoFile;
       }},
      {"open fifo", EINVAL,
       [](PosixFileSystem& f, const std::string& d) {
         return f.open(d + "FIFO", OpenMode::Read) != kNoFile;
       }},
      {"list missing", ENOENT,
       [](PosixFileSystem& f, const std::string& d) {
         std::vector<DirEntry> e;
         return f.listDirectory(d + "missing", e);
       }},
      {"create in missing directory", ENOENT,
       [](PosixFileSystem& f, const std::string& d) {
         std::string created;
         return f.createUnique(d + "missing/.X.", created) != kNoFile;
       }},
      {"remove missing", ENOENT,
       [](PosixFileSystem& f, const std::string& d) {
         return f.remove(d + "missing");
       }},
      {"rename missing", ENOENT,
       [](PosixFileSystem& f, const std::string& d) {
         return f.rename(d + "missing", d + "OTHER");
       }},
      {"read link of a file", EINVAL,
       [](PosixFileSystem& f, const std::string& d) {
         std::string t;
         // EINVAL tells a name that is no link from a link that cannot be read.
         return f.readLink(d + "FILE", t);
       }},
      {"identity missing", ENOENT,
       [](PosixFileSystem& f, const std::string& d) {
         FileId id;
         return f.identity(d + "missing", id);
       }},
      {"access missing", ENOENT,
       [](PosixFileSystem& f, const std::string& d) {
         FileAccess a;
         return f.access(d + "missing", a);
       }},
      {"set time missing", ENOENT,
       [](PosixFileSystem& f, const std::string& d) {
         return f.setModificationTime(d + "missing", FileTime{});
       }},
      {"sync missing directory", ENOENT,
       [](PosixFileSystem& f, const std::string& d) {
         return f.syncDirectory(d + "missing");
       }},
      {"sync a file as directory", ENOTDIR,
       [](PosixFileSystem& f, const std::string& d) {
         return f.syncDirectory(d + "FILE");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    EXPECT_FALSE(c.call(fs, dir.path()));
    EXPECT_EQ(errno, c.error);
  }
  std::string t;
  ASSERT_TRUE(fs.readLink(dir / "LINK", t));
  EXPECT_EQ(t, "FILE");
  EXPECT_TRUE(fs.syncDirectory(dir.path()));
  EXPECT_TRUE(fileExists(dir / "FILE"));
}

// A file that would make a read wait (one in /proc, say) cannot be read:
// the read fails at once instead of hanging the run.
TEST(PosixFileSystemErrors, ReadsNeverWait) {
  TempDir dir;
  writeFile(dir / "FILE", "x");
  PosixFileSystem fs;
  const FileHandle f = fs.open(dir / "FILE", OpenMode::Read);
  ASSERT_NE(f, kNoFile);
  // The handle is an ordinary descriptor here, so fcntl can read its flags. For a regular file
  // O_NONBLOCK has no effect; it matters for files whose data may not be there yet.
  EXPECT_NE(::fcntl(f, F_GETFL) & O_NONBLOCK, 0);
  fs.close(f);
}

}  // namespace
}  // namespace quillmar
