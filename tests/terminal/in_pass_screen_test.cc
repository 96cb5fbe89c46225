/*
 * Runs the IN pass in a tmux pane over an outbound directory whose path is too long for row 7,
 * then checks the text and colours on the captured screen. Two request files are prepared, and the
 * final screen is expected to show the second.
 */
#include <gtest/gtest.h>

#include <string>

#include "tmux_support.h"

namespace quillmar::testing {
namespace {

TEST(InPassScreen, LongRequestFilePathIsShortenedInRowSeven) {
  Node node;
  const std::string outbound = node.dir / "outbound/of/a/node/with/a/deep/tree/";
  makeDir(outbound);
  node.config("INBOUND=" + node.in + "\nOUTBOUND=" + outbound + "\n");
  writeFile(outbound + "00010001.REQ", "A.ZIP\r\n");
  writeFile(outbound + "00010002.REQ", "B.ZIP\r\n");

  const Screen s = runInTmux(node, {"IN"});
  ASSERT_TRUE(s.exited) << s.dump();
  EXPECT_EQ(s.exitCode, 0) << s.dump();

  EXPECT_EQ(s.text(2, 6, 21), "Outbound Requestfile:") << s.dump();
  EXPECT_EQ(s.cell(2, 6).pcForeground, 15);
  EXPECT_EQ(s.cell(2, 6).pcBackground, 1);

  // The second request file, as "<" and the last 35 characters of its path.
  const std::string path = outbound + "00010002.REQ";
  // With fewer than 35 characters the unsigned subtraction below would wrap round and substr would
  // throw, so the test stops here first.
  ASSERT_GT(path.size(), 35u);
  const std::string shown = "<" + path.substr(path.size() - 35);
  EXPECT_EQ(s.text(2, 7, 36), shown) << s.dump();
  for (int column = 2; column <= 37; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(s.cell(column, 7).pcForeground, 14);
    EXPECT_EQ(s.cell(column, 7).pcBackground, 1);
  }
  // The rest of the blanked field, then the frame.
  EXPECT_EQ(s.text(38, 7, 3), "   ");
  EXPECT_EQ(s.cell(38, 7).pcBackground, 1);
  EXPECT_EQ(s.text(41, 7, 1), "\u2551");
  EXPECT_TRUE(s.contains("Normal ending.")) << s.dump();
}

}  // namespace
}  // namespace quillmar::testing
