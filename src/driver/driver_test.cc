/*
 * Drives whole runs through `runSession` in the test's own process, against a scratch directory
 * and a console whose streams are captured, and checks exit codes, exact output text, screen
 * cells, colours and the files left behind. A test writes a configuration, calls `run` with the
 * parameters and then looks at the shared `streams` and `console`. Both live as long as the
 * fixture, so a test that runs several cases empties `streams` before each run, while screen cells
 * and colours carry over from one run to the next.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "test_support.h"

namespace quillmar {
namespace {

using testing::CaptureSink;
using testing::crlf;
using testing::kUsage;
using testing::fileExists;
using testing::FixedClock;
using testing::listDir;
using testing::makeDir;
using testing::TempDir;
using testing::writeFile;

// GoogleTest builds a new fixture for each TEST_F, so files, cells and colours carry over only
// between the runs inside one test.
class DriverTest : public ::testing::Test {
 protected:
  // The member initializers have already set the three paths when this body runs. The directory of
  // `machineBinkd` is not made here; a test that wants that file makes it first.
  DriverTest() {
    for (const std::string& d : {prog, in, out}) makeDir(d);
  }
  // The executable's path puts the four working files into `prog`. Passing `machineBinkd` replaces
  // the default under /etc, so the result does not depend on whether the host has binkd installed.
  ExitCode run(const std::vector<std::string>& parameters) {
    Platform platform{fs, console, clock, prog + "quillmar", machineBinkd};
    return runSession(parameters, platform);
  }
  // `extra` follows the two directory lines and must bring its own line ends.
  void config(const std::string& extra = "") {
    writeFile(prog + "QUILLMAR.CFG",
              crlf("INBOUND=" + in + "\nOUTBOUND=" + out + "\n" + extra));
  }
  // `runSession` writes these lines before it looks at the parameters, so the expected standard
  // output of a refused run starts with them too.
  std::string announcement() const {
    return "Using configfile    :" + prog + "QUILLMAR.CFG\n" +
           "Using temporaryfile :" + prog + "QUILLMAR.TMP\n" +
           "Using exceptionfile :" + prog + "QUILLMAR.EXC\n" +
           "Using counterfile   :" + prog + "QUILLMAR.CNT\n\n\n";
  }
  // True when no cell of rows `from` to `to` was ever written.
  bool untouched(int from, int to) const {
    for (int y = from; y <= to; ++y) {
      for (int x = 1; x <= kScreenWidth; ++x) {
        if (console.cell(x, y).ch != 0) return false;
      }
    }
    return true;
  }
  std::string status() const { return console.rowText(24); }

  // Declaration order matters here: `dir` must exist before the paths built from it, and `streams`
  // before the `console` that is constructed on it.
  TempDir dir;
  std::string prog = dir / "prog/", in = dir / "in/", out = dir / "out/";
  // binkd's configuration as this machine would have it: absent unless a
  // test writes it.
  std::string machineBinkd = dir / "etc/binkd.cfg";
  PosixFileSystem fs;
  CaptureSink streams;
  Console console{streams};
  FixedClock clock;
};

// With a directory in the executable's path the working files go there; an empty path or a bare
// program name gives bare file names, which the system resolves in the current directory.
TEST(WorkingPaths, BesideTheExecutableOrInTheCurrentDirectory) {
  const WorkingPaths p = workingPaths("/opt/fido/bin/quillmar");
  EXPECT_EQ(p.configPath, "/opt/fido/bin/QUILLMAR.CFG");
  EXPECT_EQ(p.pendingPath, "/opt/fido/bin/QUILLMAR.TMP");
  EXPECT_EQ(p.exceptionPath, "/opt/fido/bin/QUILLMAR.EXC");
  EXPECT_EQ(p.counterPath, "/opt/fido/bin/QUILLMAR.CNT");
  EXPECT_EQ(workingPaths("").configPath, "QUILLMAR.CFG");
  EXPECT_EQ(workingPaths("quillmar").counterPath, "QUILLMAR.CNT");
}

TEST_F(DriverTest, ParameterErrorsPrintTheUsageAndLeaveTheScreenAlone) {
  config();
  struct Case {
    std::vector<std::string> parameters;
    const char* message;
  };
  // The number of parameters is judged before their spelling, so three valid JLL words are still
  // too many. An empty string counts as one parameter and is therefore wrong, not missing; blanks
  // around a keyword are not trimmed.
  const std::vector<Case> cases = {
      {{}, "Not enough parameters!\n"},
      {{"IN", "OUT"}, "Too many parameters!\n"},
      {{"JLL", "JLL", "JLL"}, "Too many parameters!\n"},
      {{"INN"}, "Wrong parameter!\n"},
      {{"I"}, "Wrong parameter!\n"},
      {{"in "}, "Wrong parameter!\n"},
      {{" OUT"}, "Wrong parameter!\n"},
      {{""}, "Wrong parameter!\n"},
      {{"-h"}, "Wrong parameter!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Without this the text of the earlier cases would still stand in front of this one's and the
    // exact comparison would fail.
    streams = {};
    EXPECT_EQ(run(c.parameters), ExitCode::BadParameter);
    EXPECT_EQ(streams.out, announcement() + c.message + kUsage);
    EXPECT_EQ(streams.err, "");
    EXPECT_TRUE(untouched(1, 25));
    EXPECT_EQ(console.attribute(), 0x07);
  }
  EXPECT_EQ(listDir(prog), std::vector<std::string>{"QUILLMAR.CFG"});
}

TEST_F(DriverTest, KeywordsAreAcceptedInAnyLetterCase) {
  // Without a configuration file every accepted mode fails there (100),
  // while a rejected parameter gives 2.
  for (const char* p : {"IN", "in", "In", "OUT", "out", "oUt", "JLL", "jll", "jLl"}) {
    SCOPED_TRACE(p);
    streams = {};
    EXPECT_EQ(run({p}), ExitCode::Failure);
    EXPECT_EQ(streams.out, announcement());
    EXPECT_EQ(streams.err, "\nUnable to open the configfile\nquillmar: " + prog +
                               "QUILLMAR.CFG: No such file or directory\n");
  }
}

TEST_F(DriverTest, TestModeShowsTheScreenAndEndsNormally) {
  // The log is configured although none may appear: JLL reaches `runMode` but starts neither pass,
  // so nothing opens it. The settings not named here show up in the listing below with their
  // defaults.
  config("LOGFILE=" + prog + "QUILLMAR.LOG\nLOGLEVEL=ALL\n");
  EXPECT_EQ(run({"jll"}), ExitCode::Normal);
  EXPECT_EQ(streams.out, announcement() + "INBOUND=" + in + "\nOUTBOUND=" + out +
                             "\nLOGFILE=" + prog + "QUILLMAR.LOG\nLOGLEVEL=ALL\n"
                             "MAXCOUNTER=ENDLESS\nAUTOREORG=OFF\nCLOFILE=NONE\n"
                             "NEWDATE=ON\nBUSYWAIT=60\n")
      << "no screen: the settings as understood";
  EXPECT_EQ(streams.err, "");
  EXPECT_EQ(console.rowText(5).substr(3, 7), "Testing");
  EXPECT_EQ(status(), std::string(32, ' ') + "Normal ending." + std::string(34, ' '));
  // Columns count from 1, so after 32 blanks the message starts in column 33. Its 14 characters
  // end in column 46, which leaves the cursor at 47.
  EXPECT_EQ(console.cell(33, 24).attribute, 0x70);
  EXPECT_EQ(console.attribute(), 0x07) << "light grey on black at the end";
  EXPECT_EQ(console.screenCursorX(), 47);
  EXPECT_EQ(console.screenCursorY(), 24);
  EXPECT_EQ(listDir(prog), std::vector<std::string>{"QUILLMAR.CFG"})
      << "no log, counter, pending or exception file";
}

// The test mode of a configuration that names the directories by hand
// notes that naming binkd's configuration, when the machine has one,
// would cover every network; nothing else notes it.
TEST_F(DriverTest, TestModeNotesBinkdsConfigurationOfTheMachine) {
  const std::string binkd = dir / "binkd.cfg";
  const std::string note = "quillmar: note: " + machineBinkd +
                           " is there: BINKDCONFIG=" + machineBinkd +
                           " in place of INBOUND= and OUTBOUND= would cover "
                           "every network binkd knows (each domain, zone and "
                           "point directory, and both inbounds)\n";
  writeFile(binkd, "domain fidonet " + out + " 2\ninbound " + in + "\n");
  struct Case {
    const char* name;
    bool machineHasOne;
    bool namesBinkd;
    const char* mode;
    bool noted;
  };
  // Each of the last three cases breaks just one condition of the note: the machine's file exists,
  // the configuration names no binkd file, and the mode is JLL.
  const Case cases[] = {
      {"by hand, machine has one", true, false, "JLL", true},
      {"by hand, machine has none", false, false, "JLL", false},
      {"binkd's named", true, true, "JLL", false},
      {"by hand, a pass", true, false, "IN", false},
  };
  makeDir(dir / "etc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before wrote; removing a file that is not there is no error.
    std::filesystem::remove(machineBinkd);
    if (c.machineHasOne) writeFile(machineBinkd, "# binkd\n");
    if (c.namesBinkd) {
      writeFile(prog + "QUILLMAR.CFG", crlf("BINKDCONFIG=" + binkd + "\n"));
    } else {
      config();
    }
    streams = {};
    EXPECT_EQ(run({c.mode}), ExitCode::Normal) << streams.err;
    EXPECT_EQ(streams.err, c.noted ? note : "");
  }
}

TEST_F(DriverTest, ConfigurationFailureResetsTheColoursOnly) {
  struct Case {
    const char* name;
    std::string config;
    std::string out;
    std::string err;
  };
  // An empty `config` means that the file is removed. In the last case `/` binds tighter than `+`,
  // so the line end in `dir / "gone\n"` is joined to the path first and still ends the INBOUND
  // line.
  const std::vector<Case> cases = {
      {"missing", "", "",
       "\nUnable to open the configfile\nquillmar: " + prog +
           "QUILLMAR.CFG: No such file or directory\n"},
      {"no INBOUND", "; nothing\n", "Error while reading the configfile:INBOUNDDIRECTORY\n",
       "quillmar: " + prog + "QUILLMAR.CFG: no INBOUND= line\n"},
      {"missing directory", "INBOUND=" + dir / "gone\n",
       "\nError: Inbounddirectory does not exist: " + dir / "gone !\n",
       "quillmar: " + dir / "gone: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.config.empty()) {
      std::remove((prog + "QUILLMAR.CFG").c_str());
    } else {
      writeFile(prog + "QUILLMAR.CFG", crlf(c.config));
    }
    streams = {};
    // Starting from other colours proves that the run itself sets 0x07; otherwise the value could
    // be left over from the previous case.
    console.setAttribute(0x1E);  // the colours the console came with
    EXPECT_EQ(run({"IN"}), ExitCode::Failure);
    EXPECT_EQ(streams.out, announcement() + c.out);
    EXPECT_EQ(streams.err, c.err);
    EXPECT_EQ(console.attribute(), 0x07);
    // Row 24 is left out because the next check looks at its text instead.
    EXPECT_TRUE(untouched(1, 23)) << "no information screen";
    EXPECT_EQ(status().find("ending"), std::string::npos) << "no ending message";
  }
  EXPECT_FALSE(fileExists(prog + "QUILLMAR.TMP"));
}

TEST_F(DriverTest, APassThatCannotOpenItsLogEndsIrregularly) {
  config("LOGFILE=" + dir / "no/such/dir/QUILLMAR.LOG\n");
  writeFile(prog + "QUILLMAR.TMP", "");
  // (Where the red message stands on a terminal is checked there: here
  // the streams do not move the cursor, so it scrolls under the status line.)
  for (const char* parameter : {"IN", "OUT"}) {
    SCOPED_TRACE(parameter);
    streams = {};
    // `irregularEnding` prints its red message on the screen only, so neither captured stream
    // holds it.
    EXPECT_EQ(run({parameter}), ExitCode::Failure);
    EXPECT_EQ(streams.out, announcement());
    // The configuration check has warned about it first.
    EXPECT_EQ(streams.err,
              "quillmar: warning: directory of the log file " +
                  dir / "no/such/dir/: cannot be written: No such file or "
                        "directory\n\nUnable to open/create the logfile\n"
                        "quillmar: " +
                  dir / "no/such/dir/QUILLMAR.LOG: No such file or directory\n");
    EXPECT_EQ(status(),
              std::string(31, ' ') + "Irregular ending!" + std::string(32, ' '));
    EXPECT_EQ(console.attribute(), 0x07);
  }
  // The failed attempts to open the log must not create its missing directories.
  EXPECT_FALSE(fileExists(dir / "no"));
}

}  // namespace
}  // namespace quillmar
