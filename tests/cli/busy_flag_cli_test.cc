// Busy flags of real runs: a run that a signal stops, or that fails right
// after making its flag, leaves none behind, and a later run removes a
// leftover of its own. The moments are chosen by strace, which makes the
// chosen system call of the program fail or be followed by a signal.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bso/busy_flag.h"
#include "cli_support.h"

#ifndef QUILLMAR_REQUEST_BINARY
#error "QUILLMAR_REQUEST_BINARY names the built quillmar-request"
#endif

namespace quillmar::testing {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";

struct FlagNode : Node {
  FlagNode() {
    const std::string copy = prog + "quillmar-request";
    std::filesystem::copy_file(QUILLMAR_REQUEST_BINARY, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    standardConfig("MAXCOUNTER=3\nBUSYWAIT=0\n");
    writeFile(prog + "QUILLMAR.TMP", crlf("##00010002.REQ\nA.ZIP\n"));
  }
  std::string flag = out + "00010002.bsy";
  std::string trace = dir / "trace";
  // Runs `command` under strace with `tampering` (-e inject=...), which
  // -P limits to the calls that touch `path` when one is given; the trace
  // goes to `trace`. The leak checker cannot work under a tracer.
  RunResult traced(const std::string& tampering, const std::string& path,
                   const std::vector<std::string>& command) {
    std::vector<std::string> args = {"-f", "-qq", "-o", trace,
                                     "-E", "ASAN_OPTIONS=detect_leaks=0",
                                     "-e", "inject=" + tampering};
    if (!path.empty()) args.insert(args.end(), {"-P", path});
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
    return runProgram(kStrace, args);
  }
  std::vector<std::string> request() const {
    return {prog + "quillmar-request", "--zone", "2", "2:1/2", "B.ZIP"};
  }
};

// Why the tests that need strace cannot run here, or "".
std::string withoutStrace() {
  if (::access(kStrace, X_OK) != 0) return "strace is not installed";
  const RunResult probe =
      runProgram(kStrace, {"-qq", "-o", "/dev/null", "/bin/true"});
  if (probe.exitCode != 0) return "strace cannot trace here: " + probe.err;
  return "";
}

// A unit's time-out, a Ctrl-C or a closed terminal stops a run right after
// it made its busy flag, or while it writes a temporary file: it ends by
// that signal and leaves neither behind.
TEST(BusyFlagCli, RunStoppedBySignalLeavesNoFlagOrTemporaryFile) {
  if (const std::string why = withoutStrace(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* what;
    bool request;  // quillmar-request, otherwise quillmar OUT
    std::string tampering;
    bool atFlag;  // only the calls on the busy flag
    const char* signal;
    std::string removed;  // what the handler removed, as the trace shows it
  } cases[] = {
      {"OUT, the flag made", false, "renameat2:signal=SIGTERM:when=1", true,
       "SIGTERM", "out/00010002.bsy\") = 0"},
      // The first file flushed is the new counter file's temporary file.
      {"OUT, a temporary file flushed", false, "fsync:signal=SIGINT:when=1",
       false, "SIGINT", "prog/.quillmar-"},
      {"quillmar-request, the flag made", true, "renameat2:signal=SIGHUP:when=1",
       true, "SIGHUP", "out/00010002.bsy\") = 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlagNode n;
    const RunResult r =
        n.traced(c.tampering, c.atFlag ? n.flag : "",
                 c.request ? n.request() : std::vector<std::string>{n.binary, "OUT"});
    EXPECT_EQ(r.exitCode, -1) << r.err;
    const std::string trace = readFile(n.trace);
    EXPECT_NE(trace.find(std::string("+++ killed by ") + c.signal + " +++"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("unlink(\"" + n.dir.path() + c.removed),
              std::string::npos)
        << trace;
    for (const std::string& d : {n.out, n.prog}) {
      for (const std::string& name : listDir(d)) {
        EXPECT_FALSE(name.ends_with(".bsy") || name.starts_with(".quillmar-"))
            << d << name;
      }
    }
  }
}

// The flag is written whole under a name of ours and then given its own
// name: a failure on the way leaves neither, since an empty flag would
// keep the mailer away from the node and every later run waiting.
TEST(BusyFlagCli, FailureWhileTheFlagIsMadeLeavesNoFlag) {
  if (const std::string why = withoutStrace(); !why.empty()) GTEST_SKIP() << why;
  FlagNode n;
  const RunResult r =
      n.traced("renameat2:error=EIO:when=1", n.flag, {n.binary, "OUT"});
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_NE(r.err.find("Unable to create the busy flag " + n.flag + "\nquillmar: " +
                       n.flag + ": Input/output error\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(listDir(n.out), std::vector<std::string>{});
}

// A flag a run made that was killed outright is removed by the next run
// (quillmar-request, IN or OUT), which says so and goes on.
TEST(BusyFlagCli, LeftoverOfAKilledRunIsRemovedWithANote) {
  for (const char* next : {"quillmar-request", "IN", "OUT"}) {
    SCOPED_TRACE(next);
    FlagNode n;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    writeFile(n.flag, busyFlagContent(child));
    const bool request = std::string(next) == "quillmar-request";
    const std::vector<std::string> command =
        request ? n.request() : std::vector<std::string>{n.binary, next};
    const RunResult r =
        runProgram(command[0], {command.begin() + 1, command.end()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, std::string(request ? "quillmar-request: " : "quillmar: ") +
                         n.flag + ": removed the busy flag of process " +
                         std::to_string(child) + ", which no longer runs\n");
    for (const std::string& name : listDir(n.out)) {
      EXPECT_FALSE(name.ends_with(".bsy")) << name;
    }
  }
}

}  // namespace
}  // namespace quillmar::testing
