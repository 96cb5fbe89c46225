#include <gtest/gtest.h>

#include "tmux_support.h"

namespace quillmar::testing {
namespace {

TEST(TerminalScreen, TestModeShowsTheInformationScreen) {
  Node node;
  node.standardConfig();
  const Screen s = runInTmux(node, {"JLL"});
  ASSERT_TRUE(s.exited) << s.dump();
  EXPECT_EQ(s.exitCode, 0) << s.dump();
  EXPECT_EQ(s.text(2, 5, 7), "Testing") << s.dump();
  EXPECT_EQ(s.cell(2, 5).pcForeground, 12);
  EXPECT_EQ(s.cell(2, 5).pcBackground, 1);
}

}  // namespace
}  // namespace quillmar::testing
