#include <gtest/gtest.h>

#include <string>

#include "tmux_support.h"

namespace quillmar::testing {
namespace {

// A second header replaces the request file shown in row 7; the longer
// path shown before leaves nothing behind.
TEST(OutPassScreen, SecondHeaderReplacesTheRequestFileInRowSeven) {
  Node node;
  // Relative to the program directory, where the program runs, so that
  // both paths fit the field whole.
  node.config("INBOUND=../in/\nOUTBOUND=../out/\n");
  writeFile(node.prog + "QUILLMAR.TMP",
            crlf("##A-LONGER-NAME.REQ\nFIRST\n##B.REQ\nSECOND\n"));

  const Screen s = runInTmux(node, {"OUT"});
  ASSERT_TRUE(s.exited) << s.dump();
  EXPECT_EQ(s.exitCode, 0) << s.dump();

  const std::string shown = "../out/B.REQ";
  EXPECT_EQ(s.text(2, 7, 37), shown + std::string(37 - shown.size(), ' '))
      << s.dump();
  for (int column = 2; column < 2 + static_cast<int>(shown.size()); ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(s.cell(column, 7).pcForeground, 14);
    EXPECT_EQ(s.cell(column, 7).pcBackground, 1);
  }
  // The blanked rest of the field stays blue inside the frame.
  for (int column = 2 + static_cast<int>(shown.size()); column <= 38;
       ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(s.cell(column, 7).pcBackground, 1);
  }
  EXPECT_EQ(s.text(41, 7, 1), "\u2551");
  EXPECT_FALSE(s.contains("A-LONGER-NAME")) << s.dump();
  EXPECT_TRUE(s.contains("Normal ending.")) << s.dump();
}

}  // namespace
}  // namespace quillmar::testing
