#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_file.h"
#include "test_support.h"

namespace quillmar {
namespace {

using testing::makeDir;
using testing::TempDir;
using testing::writeFile;

// A batch answers each name as a look at the path made of the directory
// and the name does, links and missing names too, also a batch large
// enough to be spread over threads, and in a directory that is not there.
TEST(PosixFileSystemTest, EntryInfosAnswerAsEntryInfoDoes) {
  TempDir dir;
  makeDir(dir / "in/");
  makeDir(dir / "in/sub/");
  writeFile(dir / "in/sub/inner", "12");
  std::vector<std::string> names;
  for (int i = 0; i < 9000; ++i) {
    names.push_back("F" + std::to_string(i) + ".ZIP");
    writeFile(dir / "in/" + names.back(), std::string(i % 7, 'x'));
  }
  ASSERT_EQ(::symlink((dir / "in/F1.ZIP").c_str(), (dir / "in/LINK").c_str()),
            0);
  ASSERT_EQ(::symlink("nowhere", (dir / "in/DANGLING").c_str()), 0);
  for (const char* odd : {"LINK", "DANGLING", "sub", "sub/inner", "missing",
                          "", "/etc/passwd", "F3.ZIP"}) {
    names.insert(names.begin() + 4500, odd);
  }
  const std::vector<std::string_view> views(names.begin(), names.end());

  PosixFileSystem fs;
  for (const std::string& where : {dir / "in/", dir / "gone/"}) {
    std::vector<EntryAnswer> answers(views.size());
    fs.entryInfos(where, views, answers);
    for (std::size_t i = 0; i < views.size(); ++i) {
      EntryInfo expected;
      const bool known = fs.entryInfo(where + names[i], expected);
      ASSERT_EQ(answers[i].known, known) << where << names[i];
      if (!known) continue;
      EXPECT_EQ(answers[i].info.size, expected.size) << names[i];
      EXPECT_EQ(answers[i].info.isLink, expected.isLink) << names[i];
      EXPECT_EQ(answers[i].info.isRegular, expected.isRegular) << names[i];
      EXPECT_EQ(answers[i].info.isDirectory, expected.isDirectory) << names[i];
    }
  }
}

// Two jobs run together give what they give one after the other: one
// lists a directory while the other reads files, each into its own
// results. A side job may wait for what the job hands it. What a job
// throws comes out once the other one has ended too.
TEST(PosixFileSystemTest, RunTogetherRunsBothJobsToTheEnd) {
  TempDir dir;
  makeDir(dir / "in/");
  for (int i = 0; i < 200; ++i) {
    writeFile(dir / "in/F" + std::to_string(i), std::to_string(i * i));
  }
  PosixFileSystem fs;
  const auto list = [&fs, &dir](std::vector<std::string>& names) {
    std::vector<DirEntry> entries;
    ASSERT_TRUE(fs.listDirectory(dir / "in/", entries));
    for (const DirEntry& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
  };
  const auto read = [&fs, &dir](std::string& texts) {
    for (int i = 0; i < 200; ++i) {
      std::string bytes;
      ASSERT_EQ(readWholeFileAt(fs, dir / "in/F" + std::to_string(i), bytes),
                ReadStatus::Ok);
      texts += bytes + ",";
    }
  };
  std::vector<std::string> listedAlone, listedTogether;
  std::string readAlone, readTogether;
  list(listedAlone);
  read(readAlone);
  fs.runTogether([&] { read(readTogether); }, [&] { list(listedTogether); });
  EXPECT_EQ(listedTogether, listedAlone);
  EXPECT_EQ(readTogether, readAlone);

  // The side job takes what the job hands it until it is told the end.
  std::mutex lock;
  std::condition_variable ready;
  std::vector<int> handed;
  bool done = false;
  int taken = 0;
  fs.runTogether(
      [&] {
        for (int i = 1; i <= 100; ++i) {
          const std::lock_guard<std::mutex> held(lock);
          handed.push_back(i);
          ready.notify_one();
        }
        const std::lock_guard<std::mutex> held(lock);
        done = true;
        ready.notify_one();
      },
      [&] {
        std::unique_lock<std::mutex> held(lock);
        for (std::size_t next = 0;; ++next) {
          ready.wait(held, [&] { return done || next < handed.size(); });
          if (next == handed.size()) break;
          taken += handed[next];
        }
      });
  EXPECT_EQ(taken, 5050);

  for (const bool jobThrows : {true, false}) {
    bool otherEnded = false;
    const auto fail = [] { throw std::runtime_error("job failed"); };
    const auto other = [&otherEnded] { otherEnded = true; };
    EXPECT_THROW(jobThrows ? fs.runTogether(fail, other)
                           : fs.runTogether(other, fail),
                 std::runtime_error);
    EXPECT_TRUE(otherEnded) << jobThrows;
  }
}

}  // namespace
}  // namespace quillmar
