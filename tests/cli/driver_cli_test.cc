#include <gtest/gtest.h>

#include "cli_support.h"

namespace quillmar::testing {
namespace {

TEST(DriverCli, TestModeWithGoodConfigEndsNormally) {
  Node node;
  node.standardConfig();
  const RunResult r = node.run({"jll"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, node.announcement());
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace quillmar::testing
