/*
 * Runs the program as a command-line tool against generated QUILLMAR.CFG files and compares exit
 * code, standard output and standard error, and in places the log or working files, with expected
 * text. A Node supplies the directories and starts the program; a test writes the configuration,
 * sets up links or file modes, runs the program, then looks at the RunResult. Most of the tests
 * walk a table of cases. Where a table shares one Node, each round has to replace the
 * configuration and undo its links and modes, or the next case sees leftovers. "JLL" selects the
 * test mode, which lists the settings, while "IN" and "OUT" start real passes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace quillmar::testing {
namespace {

// Only the standard output half of the complaint; the matching standard error line names the
// configuration path and so has to be built per Node.
const std::string kNoInbound = "Error while reading the configfile:INBOUNDDIRECTORY\n";

// Reads the monotonic clock, so a change of the system time during a run cannot distort a measured
// span. Only the difference of two results means anything; 2 s and 500000000 ns give 2.5.
double secondsNow() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A configuration file that cannot be opened ends the run with 100, at
// once, whatever stands in its place.
TEST(ConfigCli, AConfigFileThatCannotBeOpened) {
  // `make` is a plain function pointer, so the lambdas in the table can capture nothing and get
  // the path as their argument.
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    const char* reason;
  };
  // An ASSERT inside one of these lambdas returns from the lambda only; the test goes on and the
  // later checks still run. The missing case creates nothing, since a new Node has no
  // configuration file yet.
  const Case cases[] = {
      {"missing", [](const std::string&) {}, "No such file or directory"},
      {"a directory", [](const std::string& p) { makeDir(p); }, "Is a directory"},
      {"a fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Invalid argument"},
      {"a dangling link",
       [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent/x", p.c_str()), 0); },
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Node for each case keeps the path free: mkfifo and symlink both fail if something
    // already stands there.
    Node node;
    c.make(node.prog + "QUILLMAR.CFG");
    // Opening a fifo for reading normally blocks until a writer comes, and none ever does here.
    // The span measured covers the whole run of the program, including its start.
    const double start = secondsNow();
    const RunResult r = node.run({"IN"});
    EXPECT_LT(secondsNow() - start, 10.0) << "no hang";
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.out, node.announcement());
    // Two parts are expected: a blank line with the general message, then the program name, the
    // full path and the system's text for the error. For the fifo that text is the one for EINVAL.
    EXPECT_EQ(r.err, "\nUnable to open the configfile\nquillmar: " + node.prog +
                         "QUILLMAR.CFG: " + c.reason + "\n");
    // The parameter is IN, a pass that writes QUILLMAR.TMP, so its absence shows that the run
    // ended before the pass wrote anything.
    EXPECT_FALSE(fileExists(node.prog + "QUILLMAR.TMP"));
  }
}

TEST(ConfigCli, AnUnreadableConfigFile) {
  Node node;
  // The file has to be written before its mode is set to 0.
  node.standardConfig();
  ::chmod((node.prog + "QUILLMAR.CFG").c_str(), 0);
  // Root may read a file of mode 0, so the run has to drop its privileges or the open would
  // succeed when the tests run as root.
  const RunResult r = node.runUnprivileged({"JLL"});
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.out, node.announcement());
  EXPECT_EQ(r.err, "\nUnable to open the configfile\nquillmar: " + node.prog +
                       "QUILLMAR.CFG: Permission denied\n");
}

TEST(ConfigCli, BadContentEndsWithAMessageAndExitCode100) {
  Node node;
  std::string junk;
  // Gives the same bytes on each run. 7919 is odd, so 256 steps in a row hit each byte value once,
  // and i / 256 shifts the sequence by one per block: i = 0 gives 0, i = 1 gives 239, i = 256
  // gives 1. Line feeds, NULs and Ctrl-Z are therefore all among the bytes. The largest product,
  // 65535 * 7919, still fits a 32-bit int.
  for (int i = 0; i < 65536; ++i) {
    junk += static_cast<char>((i * 7919 + i / 256) % 256);
  }
  std::string hugeLine(8 * 1024 * 1024, 'A');
  struct Case {
    const char* name;
    std::string bytes;
    std::string out;
    std::string err;
  };
  // Expected whenever INBOUND is not found, even if OUTBOUND is absent as well: the first missing
  // key ends the run.
  const std::string noInbound =
      "quillmar: " + node.prog + "QUILLMAR.CFG: no INBOUND= line\n";
  const std::string notThere = ": No such file or directory\n";
  // `/` binds tighter than `+`, so node.dir / "gone \n" is joined first and the line feed belongs
  // to the configuration text. The blank after "gone" is part of the directory name, hence two
  // blanks before the "!" in the message. Missing directories are reported without a final "/",
  // which is why the last character of node.out is cut off. Of the 8 MiB value only the first 141
  // characters are expected in the messages.
  const std::vector<Case> cases = {
      {"empty", "", kNoInbound, noInbound},
      {"comments only", "; INBOUND=" + node.in + "\r\n;\r\n", kNoInbound, noInbound},
      {"NUL bytes", std::string(100000, '\0'), kNoInbound, noInbound},
      {"binary junk", junk, "", ""},
      {"one enormous line", hugeLine, kNoInbound, noInbound},
      {"one enormous line after a key",
       "INBOUND=" + hugeLine,
       "\nError: Inbounddirectory does not exist: " + std::string(141, 'A') + " !\n",
       "quillmar: " + std::string(141, 'A') + notThere},
      // Carriage returns are dropped: the lines run together.
      {"carriage returns only",
       "INBOUND=" + node.in + "\rOUTBOUND=" + node.out + "\r",
       "\nError: Inbounddirectory does not exist: " + node.in + "OUTBOUND=" +
           node.out.substr(0, node.out.size() - 1) + " !\n",
       "quillmar: " + node.in + "OUTBOUND=" + node.out.substr(0, node.out.size() - 1) +
           notThere},
      {"missing OUTBOUND", "INBOUND=" + node.in,
       "Error while reading the configfile:OUTBOUNDDIRECTORY\n",
       "quillmar: " + node.prog + "QUILLMAR.CFG: no OUTBOUND= line\n"},
      {"missing directory", "INBOUND=" + node.in + "\nOUTBOUND=" + node.dir / "gone \n",
       "\nError: Outbounddirectory does not exist: " + node.dir / "gone  !\n",
       "quillmar: " + node.dir / "gone " + notThere},
      {"missing copy directory",
       "INBOUND=" + node.in + "\nOUTBOUND=" + node.out + "\nCOPYFILES=" + node.dir / "x\n",
       "\nError: Copydirectory does not exist: " + node.dir / "x !\n",
       "quillmar: " + node.dir / "x" + notThere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is overwritten in each round, so one Node can serve all cases.
    writeFile(node.prog + "QUILLMAR.CFG", c.bytes);
    const double start = secondsNow();
    const RunResult r = node.run({"JLL"});
    // Bounds the time for the 8 MiB lines too, so handling that grows badly with the length of a
    // line shows up here.
    EXPECT_LT(secondsNow() - start, 20.0);
    EXPECT_EQ(r.exitCode, 100);
    // The name is turned into a std::string so that the text is compared and not the pointer. For
    // this case the empty `out` and `err` of the table are placeholders: only the exit code, the
    // time and the start of standard output are checked.
    if (std::string(c.name) == "binary junk") {
      // Whatever the bytes say, it is a message and a clean end.
      EXPECT_EQ(r.out.substr(0, node.announcement().size()), node.announcement());
    } else {
      EXPECT_EQ(r.out, node.announcement() + c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST(ConfigCli, LineEndsAndLetterCaseOfKeys) {
  Node node;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // All of these spellings have to give one and the same listing, with the final "/" added where
  // the file leaves it out. In the Ctrl-Z case the escapes end at the backslash and at the blank,
  // as neither is a hexadecimal digit.
  const std::vector<Case> cases = {
      {"CR LF", "INBOUND=" + node.in + "\r\nOUTBOUND=" + node.out + "\r\n"},
      {"LF only", "inbound=" + node.in + "\nOutBound=" + node.out + "\n"},
      {"no final line end", "INBOUND=" + node.in + "\nOUTBOUND=" + node.out},
      {"Ctrl-Z after the last line",
       "INBOUND=" + node.in + "\r\nOUTBOUND=" + node.out + "\r\n\x1a\x1a junk=\n"},
      {"directories without their final /",
       "INBOUND=" + node.in.substr(0, node.in.size() - 1) + "\nOUTBOUND=" +
           node.out.substr(0, node.out.size() - 1) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(node.prog + "QUILLMAR.CFG", c.bytes);
    const RunResult r = node.run({"JLL"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, node.announcement() + "INBOUND=" + node.in + "\nOUTBOUND=" +
                         node.out + "\nLOGLEVEL=ALL\nMAXCOUNTER=ENDLESS\n"
                         "AUTOREORG=OFF\nCLOFILE=NONE\nNEWDATE=ON\nBUSYWAIT=60\n");
    // Also shows that "junk=" behind the Ctrl-Z is not read as a line, since an unknown key would
    // bring a warning in this mode.
    EXPECT_EQ(r.err, "");
  }
}

// Without a screen the test mode shows how every key was understood.
TEST(ConfigCli, TestModeListsTheSettingsAsUnderstood) {
  Node node;
  // What is listed for keys that the file does not set. LOGFILE, COPYFILES, MOVEFILES and SENTDIR
  // have no line here, because they are listed only when given.
  const std::string defaults =
      "LOGLEVEL=ALL\nMAXCOUNTER=ENDLESS\nAUTOREORG=OFF\nCLOFILE=NONE\n"
      "NEWDATE=ON\nBUSYWAIT=60\n";
  struct Case {
    const char* name;
    std::string config;
    std::string listing;
  };
  // The value starts after the first "=", so the log file name "q=1.log" stays whole. Word values
  // come back in capitals and numbers in plain form: "+0090" is listed as 90. The case with every
  // key gives COPYFILES and then MOVEFILES, and only MOVEFILES is listed.
  const std::vector<Case> cases = {
      {"defaults", "INBOUND=" + node.in + "\nOUTBOUND=" + node.out,
       "INBOUND=" + node.in + "\nOUTBOUND=" + node.out + "\n" + defaults},
      {"every key",
       "inbound=" + node.in.substr(0, node.in.size() - 1) + "\nOUTBOUND=" +
           node.out.substr(0, node.out.size() - 1) + "\nLOGFILE=" + node.prog +
           "q=1.log\nLOGLEVEL=error\nMAXCOUNTER=12\nAUTOREORG=on\n"
           "CLOFILE=flo\nNEWDATE=OFF\nbusywait=0\nCOPYFILES=" + node.in +
           "\nMOVEFILES=" + node.xfer,
       "INBOUND=" + node.in + "\nOUTBOUND=" + node.out + "\nLOGFILE=" + node.prog +
           "q=1.log\nLOGLEVEL=ERROR\nMAXCOUNTER=12\nAUTOREORG=ON\n"
           "CLOFILE=FLO\nNEWDATE=OFF\nBUSYWAIT=0\nMOVEFILES=" + node.xfer +
           "\n"},
      {"copying, flow files CLO",
       "INBOUND=" + node.in + "\nOUTBOUND=" + node.out + "\nCLOFILE=Clo\n"
           "COPYFILES=" + node.xfer + "\nNEWDATE=on\nBUSYWAIT=+0090\n",
       "INBOUND=" + node.in + "\nOUTBOUND=" + node.out +
           "\nLOGLEVEL=ALL\nMAXCOUNTER=ENDLESS\nAUTOREORG=OFF\nCLOFILE=CLO\n"
           "NEWDATE=ON\nBUSYWAIT=90\nCOPYFILES=" + node.xfer + "\n"},
      // The directory of binkd's hook need not exist yet.
      {"records of binkd's hook",
       "INBOUND=" + node.in + "\nOUTBOUND=" + node.out + "\nsentdir=" +
           node.prog + "sent",
       "INBOUND=" + node.in + "\nOUTBOUND=" + node.out + "\n" + defaults +
           "SENTDIR=" + node.prog + "sent/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node.config(c.config);
    const RunResult r = node.run({"JLL"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, node.announcement() + c.listing);
    // No warning may appear, so forms such as "Clo" and "+0090" count as valid and not merely as
    // tolerated.
    EXPECT_EQ(r.err, "");
  }
}

// The test mode warns about every line that is ignored or taken other than
// it probably means, and about what a later run could not write; the exit
// code stays 0.
TEST(ConfigCli, TestModeWarnsAboutWhatWouldGoWrongLater) {
  struct Case {
    const char* name;
    // Lines after INBOUND and OUTBOUND (lines 1 and 2), or, with
    // `relative`, the whole file, read from the node's top directory.
    std::string lines;
    std::vector<std::string> closed;  // made read-only
    std::string err;                  // each line after "quillmar: warning: "
    // Rows that stop after `err` get false from this default; only the case with relative paths
    // sets it.
    bool relative = false;
  };
  Node node;
  const std::string cfg = node.prog + "QUILLMAR.CFG";
  const std::string at3 = cfg + " line 3: ";
  const std::string denied = ": cannot be written: Permission denied\n";
  const std::string relative =
      ": a relative path, taken from the current directory, which is another "
      "one under cron or a timer\n";
  // Lower case on purpose: the configuration names RO.LOG. The program directory stays writable in
  // that case, so the expected warning can only come up if the existing file is found without
  // regard to letter case.
  writeFile(node.prog + "ro.log", "");
  // A bad value can give two warnings, first for its blanks and then for its meaning, in that
  // order. MAXCOUNTER falls back differently by case: 0 becomes ENDLESS, 5000 is cut to 999 and "7
  // times" keeps its 7, whereas a bad BUSYWAIT becomes 60. A directory with two roles is reported
  // once for each, as with the log file in the read-only outbound. Moving takes files out of the
  // inbound and so needs it writable; copying does not, hence the empty last row.
  const std::vector<Case> cases = {
      {"a misspelt key", "MOVEFILE=" + node.xfer + "\n", {},
       at3 + "\"MOVEFILE\" is no configuration key; the line is ignored\n"},
      {"blanks around a key", "MAXCOUNTER = 3\n", {},
       at3 + "\"MAXCOUNTER \" is no configuration key; the line is ignored\n"},
      {"a trailing blank", "CLOFILE=CLO \n", {},
       at3 + "CLOFILE value \"CLO \" has blanks before or after it\n" + at3 +
           "CLOFILE value \"CLO \" is neither CLO nor FLO; taken as NONE\n"},
      {"an unknown log level", "LOGLEVEL=errors\n", {},
       at3 + "LOGLEVEL value \"errors\" is neither ALL nor ERROR; taken as ALL\n"},
      {"an unknown switch", "AUTOREORG=yes\n", {},
       at3 + "AUTOREORG value \"yes\" is neither ON nor OFF; taken as OFF\n"},
      // The tab in the value, a control character, is shown as "?".
      {"counters out of range or with words",
       "MAXCOUNTER=0\nMAXCOUNTER=5000\nmaxcounter=\t7 times\n", {},
       at3 + "MAXCOUNTER value \"0\" is no number from 1 to 999 nor ENDLESS; "
             "taken as ENDLESS\n" +
           cfg + " line 4: MAXCOUNTER value \"5000\" is no number from 1 to 999 "
                 "nor ENDLESS; taken as 999\n" +
           cfg + " line 5: MAXCOUNTER value \"?7 times\" has blanks before or "
                 "after it\n" +
           cfg + " line 5: MAXCOUNTER value \"?7 times\" is no number from 1 to "
                 "999 nor ENDLESS; taken as 7\n"},
      {"busy waits that are no number of seconds",
       "BUSYWAIT=5s\nBUSYWAIT=-1\nBUSYWAIT=86401\nBUSYWAIT=\n", {},
       at3 + "BUSYWAIT value \"5s\" is no number of seconds from 0 to 86400; "
             "taken as 60\n" +
           cfg + " line 4: BUSYWAIT value \"-1\" is no number of seconds from "
                 "0 to 86400; taken as 60\n" +
           cfg + " line 5: BUSYWAIT value \"86401\" is no number of seconds "
                 "from 0 to 86400; taken as 60\n" +
           cfg + " line 6: BUSYWAIT value \"\" is no number of seconds from 0 "
                 "to 86400; taken as 60\n"},
      {"relative paths",
       "INBOUND=in\nOUTBOUND=out/\nLOGFILE=prog/q.log\nCOPYFILES=xfer\n", {},
       "INBOUND=in/" + relative + "OUTBOUND=out/" + relative +
           "LOGFILE=prog/q.log" + relative + "COPYFILES=xfer/" + relative,
       true},
      {"a read-only program directory", "", {node.prog},
       "program directory " + node.prog + denied},
      {"a read-only outbound", "", {node.out}, "outbound directory " + node.out + denied},
      {"a read-only log file", "LOGFILE=" + node.prog + "RO.LOG\n",
       {node.prog + "ro.log"},
       "log file " + node.prog + "RO.LOG" + denied},
      {"a log file in a missing directory",
       "LOGFILE=" + node.dir / "logs/q.log\n", {},
       "directory of the log file " + node.dir / "logs/: cannot be written: No "
                                                 "such file or directory\n"},
      {"a log file in a read-only directory", "LOGFILE=" + node.out + "q.log\n",
       {node.out},
       "outbound directory " + node.out + denied +
           "directory of the log file " + node.out + denied},
      {"an empty log file name", "LOGFILE=\n", {},
       "LOGFILE= is empty: no log can be opened\n"},
      {"a read-only copy directory", "COPYFILES=" + node.xfer + "\n", {node.xfer},
       "copy directory " + node.xfer + denied},
      {"a read-only inbound when moving", "MOVEFILES=" + node.xfer + "\n",
       {node.in}, "inbound directory " + node.in + denied},
      {"a read-only inbound when copying", "COPYFILES=" + node.xfer + "\n",
       {node.in}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0555 takes away write permission but still lets a directory be listed and entered, so only
    // the write check can fail.
    for (const std::string& d : c.closed) ::chmod(d.c_str(), 0555);
    RunResult r;
    // The relative names are found only when the run starts in the node's top directory, where in,
    // out, prog and xfer lie.
    if (c.relative) {
      node.config(c.lines);
      r = node.runFrom(node.dir.path(), {"JLL"});
    } else {
      node.standardConfig(c.lines);
      // Mode bits do not hold root back, so a case with closed paths would give no warning unless
      // it ran unprivileged.
      r = c.closed.empty() ? node.run({"JLL"}) : node.runUnprivileged({"JLL"});
    }
    // The Node is shared, so a path left at 0555 would add its warning to the cases that follow.
    for (const std::string& d : c.closed) ::chmod(d.c_str(), 0777);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.substr(0, node.announcement().size()), node.announcement());
    std::string expected, rest = c.err;
    // Moves one line at a time from `rest` to `expected` and puts the prefix before it: "a\nb\n"
    // becomes "quillmar: warning: a\nquillmar: warning: b\n". Text after the last line feed would
    // be dropped, so each line in the table has to end with one. An empty `err` leaves `expected`
    // empty, which demands a silent run.
    for (std::size_t end; (end = rest.find('\n')) != std::string::npos;
         rest.erase(0, end + 1)) {
      expected += "quillmar: warning: " + rest.substr(0, end + 1);
    }
    EXPECT_EQ(r.err, expected);
  }
}

// The working files are written where their links lead: a program
// directory only root may write is no trouble then, the directory they
// lead to is checked instead, once. A directory that can be written but
// not listed is a problem too.
TEST(ConfigCli, DirectoryChecksLookWhereTheWritesGo) {
  struct Case {
    const char* name;
    bool linkPending, linkCounter;
    // 0555 can be listed but not written, 0333 can be written but not listed, and 0777 allows
    // both.
    mode_t progMode, stateMode, outMode;
    std::string err;  // each line after "quillmar: warning: "
  };
  Node node;
  const std::string state = node.dir / "state/";
  const std::string denied = ": cannot be written: Permission denied\n";
  const std::string unlisted = ": cannot be listed: Permission denied\n";
  // With only the pending file linked, the counter file would still be written in the program
  // directory, so that directory is reported. With both linked into the same bad directory a
  // single warning is expected, under the name of QUILLMAR.TMP.
  const std::vector<Case> cases = {
      {"both linked into a writable directory", true, true, 0555, 0777, 0777,
       ""},
      {"the counter file not linked", true, false, 0555, 0777, 0777,
       "program directory " + node.prog + denied},
      {"linked into a read-only directory", true, true, 0555, 0555, 0777,
       "directory of QUILLMAR.TMP " + state + denied},
      {"linked into a directory that cannot be listed", true, true, 0555, 0333,
       0777, "directory of QUILLMAR.TMP " + state + unlisted},
      {"an outbound that cannot be listed", false, false, 0777, 0777, 0333,
       "outbound directory " + node.out + unlisted},
  };
  node.standardConfig();
  makeDir(state);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the links of the round before and whatever a pass wrote behind them, since symlink
    // fails on an existing name. The results are ignored because the files are often not there.
    for (const char* file : {"QUILLMAR.TMP", "QUILLMAR.CNT"}) {
      ::unlink((node.prog + file).c_str());
      ::unlink((state + file).c_str());
    }
    // The links have to be made before the modes are set, as a new entry needs a writable program
    // directory. Their targets do not exist yet, so a later write through a link has to create the
    // file in the state directory.
    if (c.linkPending) {
      ASSERT_EQ(::symlink((state + "QUILLMAR.TMP").c_str(),
                          (node.prog + "QUILLMAR.TMP").c_str()), 0);
    }
    if (c.linkCounter) {
      ASSERT_EQ(::symlink((state + "QUILLMAR.CNT").c_str(),
                          (node.prog + "QUILLMAR.CNT").c_str()), 0);
    }
    ::chmod(node.prog.c_str(), c.progMode);
    ::chmod(state.c_str(), c.stateMode);
    ::chmod(node.out.c_str(), c.outMode);
    std::string expected, rest = c.err;
    for (std::size_t end; (end = rest.find('\n')) != std::string::npos;
         rest.erase(0, end + 1)) {
      expected += "quillmar: warning: " + rest.substr(0, end + 1);
    }
    const RunResult jll = node.runUnprivileged({"JLL"});
    EXPECT_EQ(jll.exitCode, 0);
    EXPECT_EQ(jll.err, expected);
    // True for the first row only. QUILLMAR.TMP was removed from the state directory at the start
    // of the round, so finding it there proves that this pass wrote through the link although the
    // program directory is closed.
    if (c.err.empty()) {
      // And the pass writes there indeed.
      const RunResult in = node.runUnprivileged({"IN"});
      EXPECT_EQ(in.exitCode, 0) << in.err;
      EXPECT_EQ(in.err, "");
      EXPECT_TRUE(fileExists(state + "QUILLMAR.TMP"));
    }
    // Opens the directories again so that the next round can remove and create entries in them.
    for (const std::string& d : {node.prog, state, node.out}) {
      ::chmod(d.c_str(), 0777);
    }
  }
}

// IN and OUT give the test mode's warnings on standard error and, once a
// pass opens the log, in it after the header (or before the first error
// line that opens it) at either level. The exit codes stay as they were.
TEST(ConfigCli, PassesWarnOnStandardErrorAndInTheLog) {
  struct Case {
    const char* parameter;
    const char* level;      // "" for no log
    bool pendingFile;       // an empty QUILLMAR.TMP is there
    int exitCode;
    std::string log;        // after the header's date is masked
  };
  // <cfg> stands for the configuration path, which is not known yet: each row gets its own Node
  // after the table is built.
  const std::string warned =
      "##WARNING: <cfg> line 5: \"MAXCOUNTR\" is no configuration key; the "
      "line is ignored\n"
      "##WARNING: <cfg> line 6: \"MOVEFILE\" is no configuration key; the line "
      "is ignored\n";
  const std::string header = "\nQuillmar V1.15  started on <date> for \n";
  // At level ERROR a pass without errors creates no log, so the warnings reach standard error
  // alone. OUT without QUILLMAR.TMP fails with 100, and its error line opens the log with the
  // warnings ahead of it and no header. The test mode leaves the log unopened even at level ALL.
  const std::vector<Case> cases = {
      {"IN", "ALL", false, 0, header + "IN-Linking:\n" + warned +
                                 "End of session...\n"},
      {"OUT", "ALL", true, 0, header + "OUT-Linking:\n" + warned +
                                 "Nothing to do!\nEnd of session...\n"},
      // An error line opens the log before any header.
      {"OUT", "ALL", false, 100, warned + "##ERROR: Unable to open temporary "
                                          "File\nEnd of session...\n"},
      {"IN", "ERROR", false, 0, ""},
      {"OUT", "ERROR", false, 100, warned + "##ERROR: Unable to open temporary "
                                            "File\nEnd of session...\n"},
      {"IN", "", false, 0, ""},
      {"OUT", "", true, 0, ""},
      {"JLL", "ALL", true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parameter) + " " + c.level);
    Node node;
    const std::string cfg = node.prog + "QUILLMAR.CFG";
    const std::string log = node.dir / "q.log";
    const std::string logLines =
        *c.level ? "LOGFILE=" + log + "\nLOGLEVEL=" + c.level + "\n"
                 : "; no log\n\n";
    node.standardConfig(logLines + "MAXCOUNTR=3\nMOVEFILE=" + node.xfer + "\n");
    if (c.pendingFile) writeFile(node.prog + "QUILLMAR.TMP", "");
    const RunResult r = node.run({c.parameter});
    EXPECT_EQ(r.exitCode, c.exitCode);
    const std::string stderrWarnings =
        "quillmar: warning: " + cfg +
        " line 5: \"MAXCOUNTR\" is no configuration key; the line is "
        "ignored\nquillmar: warning: " + cfg +
        " line 6: \"MOVEFILE\" is no configuration key; the line is ignored\n";
    // Only the start is compared, because the rows that end with 100 may have error text after the
    // warnings.
    EXPECT_EQ(r.err.substr(0, stderrWarnings.size()), stderrWarnings);
    std::string expectedLog = c.log;
    // Replaces the 5 characters of each <cfg> in turn; the loop ends because the path put in does
    // not contain that mark itself.
    for (std::size_t at; (at = expectedLog.find("<cfg>")) != std::string::npos;) {
      expectedLog.replace(at, 5, cfg);
    }
    std::string written = maskLogDates(readFile(log));
    // Drops the carriage returns so that the table can use plain line feeds: "a\r\n" becomes
    // "a\n". The kind of line end in the log is thus not tested here.
    for (std::size_t at; (at = written.find('\r')) != std::string::npos;) {
      written.erase(at, 1);
    }
    EXPECT_EQ(written, expectedLog);
    // Tells a log that was never created from one that was created and left empty, which the
    // comparison of the text alone could miss.
    EXPECT_EQ(fileExists(log), !expectedLog.empty());
  }
}

}  // namespace
}  // namespace quillmar::testing
