/*
 * Checks what the program does around its passes: how it reads its parameter, where it looks for
 * its files, what it prints and which files a run leaves behind. The tests start it through a Node
 * or, where the path of the executable itself matters, through runProgram with a copy or a link.
 * After a run they compare exit code and streams, and several also list the program directory, so
 * that a stray file fails the test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"

namespace quillmar::testing {
namespace {

using Names = std::vector<std::string>;

TEST(DriverCli, TestModeWithGoodConfigEndsNormally) {
  Node node;
  node.standardConfig("LOGFILE=" + node.prog + "QUILLMAR.LOG\nLOGLEVEL=ALL\n");
  for (const char* p : {"JLL", "jll", "jLl"}) {
    SCOPED_TRACE(p);
    const RunResult r = node.run({p});
    EXPECT_EQ(r.exitCode, 0);
    // 8 is the length of "INBOUND=", so the comparison covers the announcement and the start of
    // the first setting.
    EXPECT_EQ(r.out.substr(0, node.announcement().size() + 8),
              node.announcement() + "INBOUND=")
        << "no screen on a pipe: the settings follow";
    EXPECT_EQ(r.err, "");
  }
  // A log is configured at level ALL and three runs were made, yet the directory holds nothing
  // new, not even the lock file that an IN pass leaves.
  EXPECT_EQ(listDir(node.prog), (Names{"QUILLMAR.CFG", "quillmar"}))
      << "no log, counter, pending or exception file";
}

// With no screen drawn the streams may still reach a terminal: control
// characters in paths leave as "?" on standard output and standard error.
TEST(DriverCli, ControlCharactersReachNoStream) {
  Node node;
  // Six control characters: one after the "p" and five after "owned". Each must come out as one
  // "?", which is why the expected name below has a single "?" and then five.
  const std::string odd = node.dir / "p\x1b]2;owned\x07\r\t\x7f\x01/";
  makeDir(odd);
  // A copy and not a link, because a link would be followed to the real executable and the odd
  // directory name would not appear. No configuration is put beside the copy, so the run ends with
  // 100 and shows the path on both streams.
  std::filesystem::copy_file(node.binary, odd + "quillmar");
  std::filesystem::permissions(odd + "quillmar",
                               std::filesystem::perms::owner_all);
  const RunResult r = runProgram(odd + "quillmar", {"IN"});
  const std::string shown = node.dir / ("p?]2;owned" + std::string(5, '?') + "/");
  EXPECT_EQ(r.exitCode, 100);
  // 21 is the length of the label up to the colon and 13 that of "QUILLMAR.CFG" with its line end.
  EXPECT_EQ(r.out.substr(0, 21 + shown.size() + 13),
            "Using configfile    :" + shown + "QUILLMAR.CFG\n");
  EXPECT_EQ(r.err, "\nUnable to open the configfile\nquillmar: " + shown +
                       "QUILLMAR.CFG: No such file or directory\n");
}

TEST(DriverCli, ParameterErrorsGiveTheUsageAndExitCode2) {
  Node node;
  node.standardConfig();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The number of parameters is judged before their content: "jll" with a second one is too many,
  // although it is valid alone. An empty string counts as a parameter, so it is wrong and not
  // missing, and "in " is not trimmed.
  const std::vector<Case> cases = {
      {{}, "Not enough parameters!\n"},
      {{"IN", "OUT"}, "Too many parameters!\n"},
      {{"jll", "x"}, "Too many parameters!\n"},
      {{"INOUT"}, "Wrong parameter!\n"},
      {{"in "}, "Wrong parameter!\n"},
      {{""}, "Wrong parameter!\n"},
      {{"--help"}, "Wrong parameter!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = node.run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, node.announcement() + c.message + kUsage);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(listDir(node.prog), (Names{"QUILLMAR.CFG", "quillmar"}));
}

TEST(DriverCli, WorkingFilesLiveBesideTheRealExecutable) {
  Node node;
  node.standardConfig();
  // The directory of the link has no configuration file, so exit code 0 is only possible if the
  // link is resolved first.
  const std::string link = node.dir / "elsewhere/quillmar";
  makeDir(node.dir / "elsewhere");
  std::filesystem::create_symlink(node.binary, link);
  const RunResult r = runProgram(link, {"JLL"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.substr(0, node.announcement().size()), node.announcement());
}

TEST(DriverCli, InPassOnAnEmptyOutboundWritesAnEmptyPendingFile) {
  Node node;
  // No LOGLEVEL is given. The log expected below, header included, is therefore what the default
  // level ALL writes.
  node.standardConfig("LOGFILE=" + node.prog + "QUILLMAR.LOG\n");
  const RunResult r = node.run({"in"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, node.announcement());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(node.prog + "QUILLMAR.TMP"), "");
  EXPECT_EQ(maskLogDates(readFile(node.prog + "QUILLMAR.LOG")),
            crlf("\nQuillmar V1.15  started on <date> for \nIN-Linking:\n"
                 "End of session...\n"));
}

TEST(DriverCli, AnUnwritableLogFailsEveryPassAtLevelAll) {
  Node node;
  const std::string warning =
      "quillmar: warning: directory of the log file " +
      node.dir / "no/such/dir/: cannot be written: No such file or directory\n";
  node.standardConfig("LOGFILE=" + node.dir / "no/such/dir/QUILLMAR.LOG\n");
  // Without a pending file OUT would have a failure of its own, and exit code 100 would not prove
  // that the log was the cause.
  writeFile(node.prog + "QUILLMAR.TMP", "");
  for (const char* p : {"IN", "OUT"}) {
    SCOPED_TRACE(p);
    const RunResult r = node.run({p});
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.out, node.announcement());
    EXPECT_EQ(r.err, warning + "\nUnable to open/create the logfile\nquillmar: " +
                         node.dir / "no/such/dir/QUILLMAR.LOG: No such file or "
                                    "directory\n");
  }
  // The missing directories of the log path must not be created on the way.
  EXPECT_FALSE(fileExists(node.dir / "no"));

  // At level ERROR a run without errors never opens it; every run warns
  // that it could not.
  node.standardConfig("LOGFILE=" + node.dir / "no/such/dir/QUILLMAR.LOG\n"
                      "LOGLEVEL=ERROR\n");
  for (const char* p : {"IN", "OUT", "JLL"}) {
    SCOPED_TRACE(p);
    const RunResult r = node.run({p});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, warning);
  }
  EXPECT_FALSE(fileExists(node.dir / "no"));
}

}  // namespace
}  // namespace quillmar::testing
