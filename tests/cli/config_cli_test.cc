#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace quillmar::testing {
namespace {

const std::string kNoInbound = "Error while reading the configfile:INBOUNDDIRECTORY\n";

double secondsNow() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A configuration file that cannot be opened ends the run with 100, at
// once, whatever stands in its place.
TEST(ConfigCli, AConfigFileThatCannotBeOpened) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}},
      {"a directory", [](const std::string& p) { makeDir(p); }},
      {"a fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a dangling link",
       [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent/x", p.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    c.make(node.prog + "QUILLMAR.CFG");
    const double start = secondsNow();
    const RunResult r = node.run({"IN"});
    EXPECT_LT(secondsNow() - start, 10.0) << "no hang";
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.out, node.announcement());
    EXPECT_EQ(r.err, "\nUnable to open the configfile\n");
    EXPECT_FALSE(fileExists(node.prog + "QUILLMAR.TMP"));
  }
}

TEST(ConfigCli, AnUnreadableConfigFile) {
  Node node;
  node.standardConfig();
  ::chmod((node.prog + "QUILLMAR.CFG").c_str(), 0);
  const RunResult r = node.runUnprivileged({"JLL"});
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.out, node.announcement());
  EXPECT_EQ(r.err, "\nUnable to open the configfile\n");
}

TEST(ConfigCli, BadContentEndsWithAMessageAndExitCode100) {
  Node node;
  std::string junk;
  for (int i = 0; i < 65536; ++i) {
    junk += static_cast<char>((i * 7919 + i / 256) % 256);
  }
  std::string hugeLine(8 * 1024 * 1024, 'A');
  struct Case {
    const char* name;
    std::string bytes;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"empty", "", kNoInbound},
      {"comments only", "; INBOUND=" + node.in + "\r\n;\r\n", kNoInbound},
      {"NUL bytes", std::string(100000, '\0'), kNoInbound},
      {"binary junk", junk, ""},
      {"one enormous line", hugeLine, kNoInbound},
      {"one enormous line after a key",
       "INBOUND=" + hugeLine,
       "\nError: Inbounddirectory does not exist: " + std::string(141, 'A') + " !\n"},
      // Carriage returns are dropped: the lines run together.
      {"carriage returns only",
       "INBOUND=" + node.in + "\rOUTBOUND=" + node.out + "\r",
       "\nError: Inbounddirectory does not exist: " + node.in + "OUTBOUND=" +
           node.out.substr(0, node.out.size() - 1) + " !\n"},
      {"missing OUTBOUND", "INBOUND=" + node.in, 
       "Error while reading the configfile:OUTBOUNDDIRECTORY\n"},
      {"missing directory", "INBOUND=" + node.in + "\nOUTBOUND=" + node.dir / "gone \n",
       "\nError: Outbounddirectory does not exist: " + node.dir / "gone  !\n"},
      {"missing copy directory",
       "INBOUND=" + node.in + "\nOUTBOUND=" + node.out + "\nCOPYFILES=" + node.dir / "x\n",
       "\nError: Copydirectory does not exist: " + node.dir / "x !\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(node.prog + "QUILLMAR.CFG", c.bytes);
    const double start = secondsNow();
    const RunResult r = node.run({"JLL"});
    EXPECT_LT(secondsNow() - start, 20.0);
    EXPECT_EQ(r.exitCode, 100);
    if (std::string(c.name) == "binary junk") {
      // Whatever the bytes say, it is a message and a clean end.
      EXPECT_EQ(r.out.substr(0, node.announcement().size()), node.announcement());
    } else {
      EXPECT_EQ(r.out, node.announcement() + c.out);
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(ConfigCli, LineEndsAndLetterCaseOfKeys) {
  Node node;
  struct Case {
    const char* name;
    std::string bytes;
  };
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
    EXPECT_EQ(r.out, node.announcement());
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace quillmar::testing
