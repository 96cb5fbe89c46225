#include "bso/busy_flag.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test_support.h"

namespace quillmar::testing {
namespace {

struct Outbound {
  TempDir dir;
  std::string out = dir.path();
  PosixFileSystem fs;
  FixedClock clock;
  BusyFlagListing listing{out};
  BusyFlag held;
  std::string busyPath;
  BusyResult take(const std::string& requestFile, int& waitLeft) {
    return takeBusyFlag(fs, clock, waitLeft, listing, requestFile, 4242, held,
                        busyPath);
  }
};

TEST(BusyFlag, NameIsTheBaseInLowerCase) {
  EXPECT_EQ(busyFlagName("00010002.REQ"), "00010002.bsy");
  EXPECT_EQ(busyFlagName("139C03E7.req"), "139c03e7.bsy");
  EXPECT_EQ(busyFlagName("a.b.Req"), "a.b.bsy");
  EXPECT_EQ(busyFlagName("NODE"), "node.bsy");
}

// A flag of the node in any letter case keeps the node busy; flags of
// other nodes and other names of the node do not.
TEST(BusyFlag, StandingFlagInAnyLetterCaseMakesTheNodeBusy) {
  const struct {
    std::vector<std::string> standing;
    bool busy;
    std::string found;
  } cases[] = {
      {{}, false, ""},
      {{"00010002.bsy"}, true, "00010002.bsy"},
      {{"00010002.BSY"}, true, "00010002.BSY"},
      {{"0001000A.Bsy"}, false, ""},  // another node
      {{"00010003.bsy", "00010002.csy", "00010002.bsy.old"}, false, ""},
  };
  for (const auto& c : cases) {
    for (const std::string requestFile : {"00010002.REQ", "00010002.req"}) {
      SCOPED_TRACE(requestFile + " with " + ::testing::PrintToString(c.standing));
      Outbound o;
      for (const std::string& name : c.standing) writeFile(o.out + name, "1\n");
      int waitLeft = 0;
      const BusyResult r = o.take(requestFile, waitLeft);
      if (c.busy) {
        EXPECT_EQ(r, BusyResult::Busy);
        EXPECT_EQ(o.busyPath, o.out + c.found);
        EXPECT_EQ(o.held.path, "");
        EXPECT_EQ(o.clock.waited, 0);
        continue;
      }
      // The program's own flag: made beside the request file, holding the
      // process id, and gone once released.
      ASSERT_EQ(r, BusyResult::Taken);
      EXPECT_EQ(o.held.path, o.out + "00010002.bsy");
      EXPECT_EQ(readFile(o.out + "00010002.bsy"), "4242\n");
      EXPECT_TRUE(releaseBusyFlag(o.fs, o.held));
      EXPECT_FALSE(fileExists(o.out + "00010002.bsy"));
      EXPECT_EQ(o.held.path, "");
    }
  }
}

// Waiting looks again about once a second and ends as soon as the flag is
// gone, or when the run's budget is spent; the budget is shared by every
// node of the run.
TEST(BusyFlag, WaitEndsWhenTheFlagGoesAwayOrTheBudgetIsSpent) {
  Outbound o;
  writeFile(o.out + "00010002.bsy", "77\n");
  writeFile(o.out + "00030004.BSY", "77\n");
  o.clock.onWait = [&](int waited) {
    if (waited == 2000) ::unlink((o.out + "00010002.bsy").c_str());
  };
  int waitLeft = 5000;
  EXPECT_EQ(o.take("00010002.req", waitLeft), BusyResult::Taken);
  EXPECT_EQ(o.clock.waited, 2000);
  EXPECT_EQ(waitLeft, 3000);
  EXPECT_EQ(readFile(o.out + "00010002.bsy"), "4242\n");
  ASSERT_TRUE(releaseBusyFlag(o.fs, o.held));

  EXPECT_EQ(o.take("00030004.req", waitLeft), BusyResult::Busy);
  EXPECT_EQ(o.busyPath, o.out + "00030004.BSY");
  EXPECT_EQ(o.clock.waited, 5000);
  EXPECT_EQ(waitLeft, 0);
  EXPECT_EQ(readFile(o.out + "00030004.BSY"), "77\n");  // never touched
}

// One listing serves many nodes: a flag it saw is looked for afresh, and a
// flag made after it is still found by the exclusive create.
TEST(BusyFlag, ListingIsCheckedAgainstTheDirectory) {
  Outbound o;
  writeFile(o.out + "00010002.BSY", "77\n");
  int waitLeft = 0;
  EXPECT_EQ(o.take("00050006.req", waitLeft), BusyResult::Taken);
  ASSERT_TRUE(releaseBusyFlag(o.fs, o.held));
  ::unlink((o.out + "00010002.BSY").c_str());
  EXPECT_EQ(o.take("00010002.req", waitLeft), BusyResult::Taken);
  ASSERT_TRUE(releaseBusyFlag(o.fs, o.held));

  writeFile(o.out + "00030004.bsy", "77\n");  // after the listing
  EXPECT_EQ(o.take("00030004.req", waitLeft), BusyResult::Busy);
  EXPECT_EQ(o.busyPath, o.out + "00030004.bsy");
  // A link planted as the flag is a flag: never written through.
  ASSERT_EQ(::symlink((o.out + "target").c_str(),
                      (o.out + "00070008.bsy").c_str()), 0);
  EXPECT_EQ(o.take("00070008.req", waitLeft), BusyResult::Busy);
  EXPECT_FALSE(fileExists(o.out + "target"));
}

TEST(BusyFlag, FailuresLeaveNothing) {
  Outbound o;
  FaultyFileSystem fs;
  BusyFlagListing missing(o.out + "gone/");
  EXPECT_EQ(tryBusyFlag(fs, missing, "00010002.req", 1, o.held, o.busyPath),
            BusyResult::Failed);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(o.busyPath, o.out + "gone/");
  fs.failing = {FaultyFileSystem::Op::Write};
  EXPECT_EQ(tryBusyFlag(fs, o.listing, "00010002.req", 1, o.held, o.busyPath),
            BusyResult::Failed);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(o.busyPath, o.out + "00010002.bsy");
  EXPECT_EQ(listDir(o.out), std::vector<std::string>{});
  EXPECT_EQ(o.held.path, "");
}

TEST(BusyFlag, AgeOfAFlag) {
  Outbound o;
  writeFile(o.out + "00010002.bsy", "77\n");
  ASSERT_TRUE(o.fs.setModificationTime(o.out + "00010002.bsy", {1000, 0}));
  EXPECT_EQ(busyFlagAge(o.fs, o.out + "00010002.bsy", 1000 + 90061), 90061);
  EXPECT_EQ(busyFlagAge(o.fs, o.out + "nothing.bsy", 5), std::nullopt);
  EXPECT_EQ(ageText(59), "0 minutes");
  EXPECT_EQ(ageText(61), "1 minute");
  EXPECT_EQ(ageText(7200), "2 hours");
  EXPECT_EQ(ageText(86400), "1 day");
  EXPECT_EQ(ageText(90061), "1 day 1 hour");
  EXPECT_EQ(ageText(3 * 86400 + 5 * 3600), "3 days 5 hours");
}

}  // namespace
}  // namespace quillmar::testing
