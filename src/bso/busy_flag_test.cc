#include "bso/busy_flag.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/signal_cleanup.h"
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
  const int pid = ::getpid();
  BusyResult take(const std::string& requestFile, int& waitLeft,
                  FileSystem* through = nullptr) {
    return takeBusyFlag(through ? *through : fs, clock, waitLeft, listing,
                        requestFile, pid, held, busyPath);
  }
};

// The id of a process that has ended: a child, waited for.
int endedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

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
      EXPECT_EQ(readFile(o.out + "00010002.bsy"), busyFlagContent(o.pid));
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
  EXPECT_EQ(readFile(o.out + "00010002.bsy"), busyFlagContent(o.pid));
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
  // A flag made but not written whole is removed again: an empty one
  // would keep the mailer away from the node.
  for (FaultyFileSystem::Op op :
       {FaultyFileSystem::Op::Write, FaultyFileSystem::Op::Close}) {
    fs.failing = {op};
    BusyFlagListing listing(o.out);
    EXPECT_EQ(tryBusyFlag(fs, listing, "00010002.req", 1, o.held, o.busyPath),
              BusyResult::Failed);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(o.busyPath, o.out + "00010002.bsy");
    EXPECT_EQ(listDir(o.out), std::vector<std::string>{});
    EXPECT_EQ(o.held.path, "");
  }
}

// A flag this program made for a process that has ended is removed by the
// next run that meets it, wherever it meets it (the node's own flag, or
// another node's, when the directory is listed; one made after the
// listing, when taking the flag), and noted. No other flag is touched.
TEST(BusyFlag, LeftoverOfOursIsRemovedAndNothingElse) {
  const int ended = endedProcessId();
  const std::string leftover = busyFlagContent(ended);
  enum class Setup { Plain, OtherOwner, OpenFails, ReadFails, Link };
  const struct {
    const char* what;
    std::string content;
    Setup setup;
    bool removed;
  } cases[] = {
      {"ours, its process ended", leftover, Setup::Plain, true},
      {"ours, its process runs", busyFlagContent(::getpid()), Setup::Plain,
       false},
      {"the mailer's", std::to_string(ended) + "\n", Setup::Plain, false},
      {"ours, from another machine",
       std::to_string(ended) + "\nquillmar elsewhere\n", Setup::Plain, false},
      {"ours with more after it", leftover + "x", Setup::Plain, false},
      {"another user's", leftover, Setup::OtherOwner, false},
      {"cannot be opened", leftover, Setup::OpenFails, false},
      {"cannot be read", leftover, Setup::ReadFails, false},
      {"a link to ours", leftover, Setup::Link, false},
  };
  enum class Where { OwnFlag, OtherNode, AfterListing };
  for (const auto& c : cases) {
    // Only root can give a file to another user.
    if (c.setup == Setup::OtherOwner && ::geteuid() != 0) {
      continue;
    }
    for (Where where : {Where::OwnFlag, Where::OtherNode, Where::AfterListing}) {
      SCOPED_TRACE(std::string(c.what) + " at " +
                   std::to_string(static_cast<int>(where)));
      Outbound o;
      FaultyFileSystem faulty;
      faulty.failingPathPart = ".bsy";
      if (c.setup == Setup::OpenFails) {
        faulty.failing = {FaultyFileSystem::Op::OpenRead};
      }
      if (c.setup == Setup::ReadFails) faulty.failing = {FaultyFileSystem::Op::Read};
      const std::string flag =
          o.out + (where == Where::OtherNode ? "00030004.bsy" : "00010002.bsy");
      int waitLeft = 0;
      if (where == Where::AfterListing) {
        ASSERT_EQ(o.take("00050006.req", waitLeft, &faulty), BusyResult::Taken);
        ASSERT_TRUE(releaseBusyFlag(o.fs, o.held));
      }
      if (c.setup == Setup::Link) {
        writeFile(o.out + "target", c.content);
        ASSERT_EQ(::symlink("target", flag.c_str()), 0);
      } else {
        writeFile(flag, c.content);
      }
      if (c.setup == Setup::OtherOwner) {
        ASSERT_EQ(::lchown(flag.c_str(), 65534, 65534), 0);
      }

      const BusyResult r = o.take("00010002.req", waitLeft, &faulty);
      if (c.removed) {
        ASSERT_EQ(o.listing.removed.size(), 1u);
        EXPECT_EQ(o.listing.removed[0].path, flag);
        EXPECT_EQ(o.listing.removed[0].processId, ended);
      } else {
        EXPECT_EQ(o.listing.removed.size(), 0u);
      }
      if (c.removed || where == Where::OtherNode) {
        ASSERT_EQ(r, BusyResult::Taken);
        EXPECT_EQ(readFile(o.out + "00010002.bsy"), busyFlagContent(o.pid));
        ASSERT_TRUE(releaseBusyFlag(o.fs, o.held));
      } else {
        EXPECT_EQ(r, BusyResult::Busy);
        EXPECT_EQ(o.busyPath, flag);
      }
      EXPECT_EQ(fileExists(flag), !c.removed);
      if (!c.removed) {
        EXPECT_EQ(readFile(flag), c.content);
      }
    }
  }
  EXPECT_EQ(removedFlagNote({"/out/00010002.bsy", 77}),
            "/out/00010002.bsy: removed the busy flag of process 77, which "
            "no longer runs");
}

// A signal that ends the run removes the flag it holds and the temporary
// file it is writing, also one that comes while they are being made, and
// the run ends by that signal. A signal the program was started with
// ignored (nohup) stays ignored.
TEST(BusyFlag, SignalEndingTheRunRemovesWhatItHolds) {
  const struct {
    int signal;
    bool ignored;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false},
               {SIGHUP, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(::strsignal(c.signal)) +
                 (c.ignored ? ", ignored" : ""));
    Outbound o;
    writeFile(o.out + "00030004.bsy", "77\n");  // the mailer's
    const pid_t child = ::fork();
    if (child == 0) {
      if (c.ignored) ::signal(c.signal, SIG_IGN);
      installSignalCleanup();
      int waitLeft = 0;
      Replacement r;
      {
        SignalHold hold;
        ::kill(::getpid(), c.signal);
        if (o.take("00010002.req", waitLeft) != BusyResult::Taken ||
            !beginReplacement(o.fs, o.out + "STATE", Links::Refuse, r)) {
          ::_exit(2);
        }
      }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
      EXPECT_EQ(listDir(o.out).size(), 3u);
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_EQ(listDir(o.out), std::vector<std::string>{"00030004.bsy"});
  }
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
