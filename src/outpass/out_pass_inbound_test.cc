#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "outpass/out_pass.h"
#include "session/session.h"
#include "test_support.h"

namespace quillmar::testing {
namespace {

// An OUT pass with a log at level All, endless counters and no flow file,
// over a faulty-capable file system that records every listing.
struct Pass {
  Pass() : f(&fs) { logPath = f.enableLog(LogLevel::All); }
  Result run(const std::string& pendingText) {
    writeFile(f.session.paths.pendingPath, crlf(pendingText));
    return runOutPass(f.session);
  }
  std::string logLines() {
    SessionLog::end(f.session);
    std::string lines;
    for (char c : readFile(logPath)) {
      if (c != '\r') lines += c;
    }
    return lines.substr(lines.find("OUT-Linking:\n") + 13);
  }
  FaultyFileSystem fs;
  SessionFixture f;
  std::string logPath;
};

// Received files whose names differ only in letter case: the exact name
// is the one passed on, otherwise the first in byte order.
TEST(OutPassInbound, TheExactNameFirstThenTheFirstInByteOrder) {
  Pass p;
  p.f.session.settings.transferMode = TransferMode::Copy;
  writeFile(p.f.in + "a.zip", "lower");
  writeFile(p.f.in + "A.ZIP", "upper");
  writeFile(p.f.in + "b.Zip", "only one");
  ASSERT_EQ(p.run("##X.REQ\na.zip\n"), Result::Ok);
  EXPECT_EQ(readFile(p.f.xfer + "a.zip"), "lower");
  std::remove((p.f.xfer + "a.zip").c_str());
  ASSERT_EQ(p.run("##X.REQ\nA.zip\nB.ZIP\n"), Result::Ok);
  // Each keeps its exact received name.
  EXPECT_EQ(listDir(p.f.xfer), (std::vector<std::string>{"A.ZIP", "b.Zip"}));
  EXPECT_EQ(readFile(p.f.xfer + "A.ZIP"), "upper");
  EXPECT_EQ(readFile(p.f.xfer + "b.Zip"), "only one");
  EXPECT_EQ(listDir(p.f.in), (std::vector<std::string>{"A.ZIP", "a.zip", "b.Zip"}));
}

// A directory of the exact name does not count as arrived, so the file
// that does (in other letter case) is the one passed on.
TEST(OutPassInbound, TheFileThatArrivedIsTheOneTransferred) {
  Pass p;
  p.f.session.settings.transferMode = TransferMode::Copy;
  makeDir(p.f.in + "A.ZIP");
  writeFile(p.f.in + "a.zip", "file");
  ASSERT_EQ(p.run("##X.REQ\nA.ZIP\n"), Result::Ok);
  EXPECT_EQ(listDir(p.f.xfer), std::vector<std::string>{"a.zip"});
  EXPECT_EQ(readFile(p.f.xfer + "a.zip"), "file");
  EXPECT_EQ(p.f.streams.err, "");
}

// A file moved on by one entry counts as done for every later entry that
// names it, by the same name or by a pattern, as it does when files are
// copied: it is moved once, never requested again, and every such entry
// leaves the pending-request file. The inbound is listed once all the same.
TEST(OutPassInbound, AFileMovedOutCountsAsDoneForEveryEntryOfItsName) {
  Pass p;
  p.f.session.settings.transferMode = TransferMode::Move;
  p.f.session.settings.maxCounter = 3;
  writeFile(p.f.in + "a.zip", "data");
  writeFile(p.f.in + "B.ZIP", "data");
  p.fs.listed.clear();
  ASSERT_EQ(p.run("##X.REQ\nA.ZIP\n*.zip\n##Y.REQ\nA.ZIP\nC.ZIP\n"),
            Result::Ok);
  const std::string in = p.f.in, xfer = p.f.xfer;
  EXPECT_EQ(p.logLines(), "Processing " + p.f.out + "X.REQ\n"
                          "File " + in + "A.ZIP exists - passed\n"
                          "Moved " + in + "a.zip to " + xfer + "a.zip\n"
                          "File " + in + "*.zip exists - passed (B.ZIP, a.zip)\n"
                          "Moved " + in + "B.ZIP to " + xfer + "B.ZIP\n"
                          "Moved " + in + "a.zip to " + xfer + "a.zip\n"
                          "Processing " + p.f.out + "Y.REQ\n"
                          "File " + in + "A.ZIP exists - passed\n"
                          "Moved " + in + "a.zip to " + xfer + "a.zip\n"
                          "File not found : Adding C.ZIP to " + p.f.out +
                          "Y.REQ\n"
                          "End of session...\n");
  EXPECT_EQ(listDir(xfer), (std::vector<std::string>{"B.ZIP", "a.zip"}));
  EXPECT_TRUE(listDir(in).empty());
  EXPECT_FALSE(fileExists(p.f.out + "X.REQ"));
  EXPECT_EQ(readFile(p.f.out + "Y.REQ"), "C.ZIP\r\n");
  EXPECT_EQ(readFile(p.f.prog + "QUILLMAR.TMP"),
            crlf("##Y.REQ\nC.ZIP\n"));
  EXPECT_EQ(std::count(p.fs.listed.begin(), p.fs.listed.end(), in), 1);
}

// An inbound directory that cannot be read fails the pass: no name is
// requested again because its file might have arrived.
TEST(OutPassInbound, AnUnreadableInboundFailsThePass) {
  Pass p;
  p.fs.failing = {FaultyFileSystem::Op::ListDirectory};
  p.fs.failingPathPart = "/in/";
  EXPECT_EQ(p.run("##X.REQ\nA.ZIP\n"), Result::Failed);
  EXPECT_FALSE(fileExists(p.f.out + "X.REQ"));
  EXPECT_NE(p.f.streams.err.find(p.f.in + ": "), std::string::npos);
}

}  // namespace
}  // namespace quillmar::testing
