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
  EXPECT_EQ(readFile(p.f.xfer + "A.zip"), "upper");
  EXPECT_EQ(readFile(p.f.xfer + "B.ZIP"), "only one");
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
  EXPECT_EQ(readFile(p.f.xfer + "A.ZIP"), "file");
  EXPECT_EQ(p.f.streams.err, "");
}

// A file moved on by one entry is gone for a later entry of the same name,
// which requests it again; the inbound is listed once all the same.
TEST(OutPassInbound, AFileMovedOutIsNotFoundAgain) {
  Pass p;
  p.f.session.settings.transferMode = TransferMode::Move;
  writeFile(p.f.in + "a.zip", "data");
  writeFile(p.f.in + "B.ZIP", "data");
  p.fs.listed.clear();
  ASSERT_EQ(p.run("##X.REQ\nA.ZIP\n*.zip\nA.ZIP\n"), Result::Ok);
  const std::string in = p.f.in, request = p.f.out + "X.REQ";
  const std::string xfer = p.f.xfer;
  EXPECT_EQ(p.logLines(), "Processing " + request + "\n"
                          "File " + in + "A.ZIP exists - passed\n"
                          "Moved " + in + "A.ZIP to " + xfer + "A.ZIP\n"
                          "File " + in + "*.zip exists - passed (B.ZIP)\n"
                          "Moved " + in + "B.ZIP to " + xfer + "B.ZIP\n"
                          "File not found : Adding A.ZIP to " + request + "\n"
                          "End of session...\n");
  EXPECT_EQ(listDir(xfer), (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
  EXPECT_TRUE(listDir(in).empty());
  EXPECT_EQ(readFile(request), "A.ZIP\r\n");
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
