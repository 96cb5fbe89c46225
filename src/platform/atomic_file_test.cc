#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
         std::filesystem::create_symlink("../elsewhere/FILE", d + "work/FILE");
       },
       true, "elsewhere/FILE"},
      {"chain of an absolute and a relative link", Links::Follow,
       [](const std::string& d) {
         writeFile(d + "elsewhere/REAL", "OLD");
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
      if (!before.empty()) {
        EXPECT_EQ(readFile(dir / "elsewhere/FILE"), "OLD");
      }
    }
    // A link stays a link, pointing where it did; no temporary file stays.
    EXPECT_EQ(linkText(dir / "work/FILE"), linkBefore);
    EXPECT_EQ(listDir(dir / "work"), Names{"FILE"});
  }
}

TEST(AtomicFile, TemporaryFilesLeftByACrashAreRemovedNextTime) {
  TempDir dir;
  const Names leftovers = {".QUILLMAR.CNT.a1B2c3", ".QUILLMAR.CNT.zzzzzz"};
  const Names others = {".QUILLMAR.CNT.toolong", ".QUILLMAR.CNT.ab-123",
                        ".QUILLMAR.TMP.a1B2c3", "QUILLMAR.CNT.a1B2c3",
                        ".quillmar.cnt.a1B2c3"};
  for (const std::string& n : leftovers) writeFile(dir / n, "half");
  for (const std::string& n : others) writeFile(dir / n, "keep");
  writeFile(dir / "QUILLMAR.CNT", "OLD");
  PosixFileSystem fs;
  ASSERT_TRUE(replaceFile(fs, dir / "QUILLMAR.CNT", "NEW", Links::Follow));
  Names expected = others;
  expected.push_back("QUILLMAR.CNT");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listDir(dir.path()), expected);
}

TEST(AtomicFile, AGroupThatCannotBeGivenIsNoFailure) {
  struct Case {
    int error;
    bool ok;
  };
  for (const Case c :
       {Case{EPERM, true}, Case{EINVAL, true}, Case{EIO, false}}) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    writeFile(dir / "QUILLMAR.TMP", "OLD");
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
  fs.failing = {Op::SyncDirectory};
  errno = 0;
  // The new file is in place, but a flush that failed is reported.
  EXPECT_FALSE(replaceFile(fs, dir / "QUILLMAR.CNT", "NEW", Links::Follow));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(readFile(dir / "QUILLMAR.CNT"), "NEW");
  EXPECT_EQ(fs.calls[FaultyFileSystem::Call::Sync], 2)
      << "the file, then its directory";
}

TEST(AtomicFile, TemporaryNames) {
  EXPECT_TRUE(isTemporaryFor(".A.ZIP.x9Y8z7", "A.ZIP"));
  EXPECT_FALSE(isTemporaryFor(".A.ZIP.x9Y8z", "A.ZIP"));
  EXPECT_FALSE(isTemporaryFor(".A.ZIP.x9Y8z77", "A.ZIP"));
  EXPECT_FALSE(isTemporaryFor(".a.zip.x9Y8z7", "A.ZIP"));
  EXPECT_FALSE(isTemporaryFor(".A.ZIP.x9Y.z7", "A.ZIP"));
  EXPECT_FALSE(isTemporaryFor("xA.ZIP.x9Y8z7", "A.ZIP"));
  EXPECT_FALSE(isTemporaryFor(".A.ZIPxx9Y8z7", "A.ZIP"));
}

// After every failed call of the real file system errno tells why.
TEST(PosixFileSystemErrors, EveryFailureSetsErrno) {
  TempDir dir;
  writeFile(dir / "FILE", "x");
  makeDir(dir / "DIR");
  std::filesystem::create_symlink("FILE", dir / "LINK");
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
         return f.open(d + "DIR", OpenMode::Read) != kNoFile;
       }},
      {"append to link refused", ELOOP,
       [](PosixFileSystem& f, const std::string& d) {
         return f.open(d + "LINK", OpenMode::AppendNoFollow) != kNoFile;
       }},
      {"open name with NUL", ENOENT,
       [](PosixFileSystem& f, const std::string& d) {
         return f.open(d + std::string("FILE\0X", 6), OpenMode::Read) !=
                kNoFile;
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

}  // namespace
}  // namespace quillmar
