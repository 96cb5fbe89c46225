#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace
}  // namespace quillmar
