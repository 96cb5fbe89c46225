#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace quillmar::testing {
namespace {

// Every file under `root` with its bytes.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = e.path().string().substr(root.size());
    files[path] = e.is_regular_file() ? readFile(e.path().string()) : "<dir>";
  }
  return files;
}

// A big node between its mail session and OUT: 2,000 request files of
// three names each, none arrived, each request file kept by the mailer
// with one other name.
void bigNodeAfterSession(Node& node) {
  node.standardConfig("MAXCOUNTER=3\n");
  std::string pending;
  for (int i = 0; i < 2000; ++i) {
    char request[16];
    std::snprintf(request, sizeof request, "%08X.REQ", i);
    writeFile(node.out + request, "OTHER.ZIP\r\n");
    pending += std::string("##") + request + "\n";
    for (int n = 0; n < 3; ++n) {
      pending += "F" + std::to_string(i) + "_" + std::to_string(n) + ".ZIP\n";
    }
  }
  writeFile(node.prog + "QUILLMAR.TMP", crlf(pending));
}

// Two OUT runs started at once on a big node (a sysop's run while the
// timer fires) give what one run after the other gives: the second waits
// for the first, then finds every name requested already.
TEST(RunGuardCli, TwoRunsAtOnceGiveTheResultOfOneAfterTheOther) {
  Node oneAfterOther, atOnce;
  bigNodeAfterSession(oneAfterOther);
  bigNodeAfterSession(atOnce);
  constexpr int kSeconds = 300;
  for (int i = 0; i < 2; ++i) {
    const RunResult r = runProgram(oneAfterOther.binary, {"OUT"}, kSeconds);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  RunResult first, second;
  std::thread other(
      [&] { first = runProgram(atOnce.binary, {"OUT"}, kSeconds); });
  second = runProgram(atOnce.binary, {"OUT"}, kSeconds);
  other.join();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(first.err + second.err, "");

  std::map<std::string, std::string> expected = tree(oneAfterOther.dir.path());
  std::map<std::string, std::string> got = tree(atOnce.dir.path());
  // Only the configuration (its paths) and the lock file (it names the
  // last holder) differ.
  std::vector<std::string> differing;
  for (const auto& [path, bytes] : got) {
    if (expected.count(path) == 0 || expected[path] != bytes) {
      differing.push_back(path);
    }
  }
  EXPECT_EQ(expected.size(), got.size());
  EXPECT_EQ(differing, (std::vector<std::string>{"prog/QUILLMAR.CFG",
                                                 "prog/QUILLMAR.LCK"}));
  EXPECT_EQ(got["out/00000000.REQ"],
            "OTHER.ZIP\r\nF0_0.ZIP\r\nF0_1.ZIP\r\nF0_2.ZIP\r\n");
  EXPECT_EQ(got["prog/QUILLMAR.CNT"].size(),
            expected["prog/QUILLMAR.CNT"].size());
  // No busy flag is left.
  for (const auto& [path, bytes] : got) {
    EXPECT_FALSE(path.ends_with(".bsy")) << path;
  }
}

// A run that finds the lock held waits up to BUSYWAIT, then gives up
// naming the holder; the configuration's warnings come first, so a cron
// mail shows a typo even then.
TEST(RunGuardCli, ARunThatFindsTheLockHeldGivesUp) {
  Node node;
  node.standardConfig("BUSYWAIT=1\nMAXCOUNTR=3\n");
  writeFile(node.prog + "QUILLMAR.TMP", crlf("##00010002.REQ\nA.ZIP\n"));
  const std::string lock = node.prog + "QUILLMAR.LCK";
  // The holder: a shell that locks the file and keeps it for a while.
  const std::string script = "exec 9>>'" + lock +
                             "'; flock -x 9; echo 4711 > '" + lock +
                             "'; exec sleep 8";
  pid_t holder = ::fork();
  if (holder == 0) {
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 100 && readFile(lock).empty(); ++i) ::usleep(50000);
  for (const char* pass : {"IN", "OUT"}) {
    SCOPED_TRACE(pass);
    const RunResult r = node.run({pass});
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.err, "quillmar: warning: " + node.prog +
                         "QUILLMAR.CFG line 4: \"MAXCOUNTR\" is no configuration "
                         "key; the line is ignored\n"
                         "quillmar: " + lock +
                         ": another run (process 4711) is working on these "
                         "files\n");
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(listDir(node.out), std::vector<std::string>{});
  EXPECT_FALSE(fileExists(node.prog + "QUILLMAR.CNT"));
  const RunResult r = node.run({"OUT"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

std::string nameOf(uid_t uid) {
  const struct passwd* p = ::getpwuid(uid);
  return p != nullptr ? p->pw_name : std::to_string(uid);
}

// Run as root, IN and OUT refuse to work on a node whose outbound or
// working files belong to another user, before they change anything; JLL
// says the same as a warning.
TEST(RunGuardCli, RootRefusesFilesOfAnotherUserBeforeAnyChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  constexpr uid_t kOther = 65534;
  const std::string other = nameOf(kOther);
  for (const std::string which : {"out", "QUILLMAR.TMP", "QUILLMAR.CNT"}) {
    SCOPED_TRACE(which);
    Node node;
    node.standardConfig("MAXCOUNTER=3\nCLOFILE=CLO\nLOGFILE=" + node.prog +
                        "LOG.TXT\n");
    writeFile(node.out + "00010002.REQ", "A.ZIP\r\n");
    writeFile(node.prog + "QUILLMAR.TMP", crlf("##00010002.REQ\nB.ZIP\n"));
    writeFile(node.prog + "QUILLMAR.CNT", "B.ZIP 2\r\n");
    const std::string path = which == "out" ? node.dir / "out" : node.prog + which;
    ASSERT_EQ(::chown(path.c_str(), kOther, static_cast<gid_t>(-1)), 0);
    const auto before = tree(node.dir.path());
    for (const char* pass : {"IN", "OUT"}) {
      const RunResult r = node.run({pass});
      EXPECT_EQ(r.exitCode, 100);
      EXPECT_EQ(r.err, "quillmar: " + path + " belongs to " + other +
                           "; run quillmar as " + other + " (runuser -u " +
                           other + " -- quillmar " + pass + ")\n");
      EXPECT_TRUE(tree(node.dir.path()) == before) << "a file changed";
    }
    const RunResult jll = node.run({"JLL"});
    EXPECT_EQ(jll.exitCode, 0);
    EXPECT_NE(jll.err.find("quillmar: warning: " + path + " belongs to " +
                           other + "; run quillmar as " + other +
                           " (runuser -u " + other + " -- quillmar JLL)\n"),
              std::string::npos)
        << jll.err;
  }
}

}  // namespace
}  // namespace quillmar::testing
