#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "inpass/in_pass.h"
#include "outpass/out_pass.h"
#include "session/session.h"
#include "test_support.h"

namespace quillmar::testing {
namespace {

constexpr int kEntries = 6000;
constexpr int kPerRequestFile = 20;
constexpr int kInboundFiles = 20000;

std::string fileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%06d.ZIP", i);
  return name;
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(c));
  return text;
}

std::string requestFile(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "0001%04X.REQ", k);
  return name;
}

// A hub after a session: 6,000 pending names in 300 request files, half
// of them arrived (most in other letter case) among 20,000 inbound files.
// Every tenth request file was sent and deleted by the mailer, so its
// missing names are requested again within their counters.
struct Hub {
  Hub() : f(&fs) {
    logPath = f.enableLog(LogLevel::All);
    f.session.settings.maxCounter = 3;
    f.session.settings.flowMode = FlowMode::Clo;
    for (int k = 0; k < kEntries / kPerRequestFile; ++k) {
      std::string text;
      if (k % 50 == 0) text += "FILES\r\nNODES.A??\r\nNOSUCH.*\r\n";
      for (int i = k * kPerRequestFile; i < (k + 1) * kPerRequestFile; ++i) {
        text += fileName(i) + "\r\n";
      }
      requests[requestFile(k)] = text;
      writeFile(f.out + requestFile(k), text);
    }
    int inbound = 0;
    for (int i = 1; i < kEntries; i += 2, ++inbound) {
      writeFile(f.in + (i % 10 == 3 ? fileName(i) : lowered(fileName(i))), "");
    }
    writeFile(f.in + "nodes.a12", "");
    // A directory and a hidden file that look like requested names.
    makeDir(f.in + "F000002.ZIP");
    writeFile(f.in + ".F000004.ZIP", "");
    for (int p = 0; inbound + 1 < kInboundFiles; ++p, ++inbound) {
      char name[16];
      std::snprintf(name, sizeof name, "P%07d.PKT", p);
      writeFile(f.in + name, "");
    }
  }
  FaultyFileSystem fs;
  SessionFixture f;
  std::string logPath;
  std::map<std::string, std::string> requests;
};

// The text as lines, each with its line end.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at + 1));
    at = end + 1;
  }
  return lines;
}

TEST(OutPassAtScale, ReadsTheInboundOnceAndDecidesEveryEntryAsBefore) {
  Hub hub;
  Session& s = hub.f.session;
  ASSERT_EQ(runInPass(s), Result::Ok);
  const std::string pending = readFile(s.paths.pendingPath);
  const std::vector<std::string> inboundBefore = listDir(hub.f.in);
  // The mailer sent and deleted every tenth request file.
  for (int k = 9; k < kEntries / kPerRequestFile; k += 10) {
    std::remove((hub.f.out + requestFile(k)).c_str());
  }
  // Block 9 (names 180 to 199): one name at the end of its counter, one
  // counted down, one arrived name whose row goes.
  s.counters.rows = {{"F000182.ZIP", 1}, {"f000184.zip", 3},
                     {"F000181.ZIP", 2}, {"F000000.ZIP", 2}};
  hub.fs.listed.clear();

  ASSERT_EQ(runOutPass(s), Result::Ok);
  SessionLog::end(s);

  EXPECT_EQ(std::count(hub.fs.listed.begin(), hub.fs.listed.end(), hub.f.in),
            1);
  std::string log;
  for (char c : readFile(hub.logPath)) {
    if (c != '\r') log += c;
  }
  const auto logged = [&](const std::string& line) {
    return log.find("\n" + line + "\n") != std::string::npos;
  };
  const std::string in = hub.f.in, out = hub.f.out;
  EXPECT_TRUE(logged("File " + in + "F000001.ZIP exists - passed"));
  EXPECT_TRUE(logged("File " + in + "F000003.ZIP exists - passed"));
  EXPECT_TRUE(logged("File " + in + "NODES.A?? exists - passed (nodes.a12)"));
  EXPECT_TRUE(logged("FILES is a Magic - passed"));
  EXPECT_TRUE(logged("Found F000000.ZIP in requestfile - passed"));
  EXPECT_TRUE(logged("Found F000002.ZIP in requestfile - passed"));
  EXPECT_TRUE(logged("Found F000004.ZIP in requestfile - passed"));
  EXPECT_TRUE(logged("Found NOSUCH.* in requestfile - passed"));
  EXPECT_TRUE(logged("F000182.ZIP is at end of counter - passed"));
  EXPECT_TRUE(logged("File not found : Adding F000180.ZIP to " + out +
                     "00010009.REQ"));
  EXPECT_TRUE(logged("CLO/FLO-File " + out + "00010009.CLO created"));
  const auto count = [&](const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = log.find(part); at != std::string::npos;
         at = log.find(part, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(" exists - passed\n"), 3000u);
  EXPECT_EQ(count(" exists - passed (nodes.a12)\n"), 6u);
  EXPECT_EQ(count(" is a Magic - passed\n"), 6u);
  EXPECT_EQ(count(" in requestfile - passed\n"), 2700u + 6u);
  EXPECT_EQ(count("File not found : Adding "), 30u * 10u - 1u);
  EXPECT_EQ(count(" created\n"), 30u);

  // The deleted request files hold their missing names again; the others
  // and the inbound are as they were.
  std::string block9;
  for (int i = 180; i < 200; i += 2) {
    if (i != 182) block9 += fileName(i) + "\r\n";
  }
  EXPECT_EQ(readFile(out + "00010009.REQ"), block9);
  for (const auto& [name, text] : hub.requests) {
    const int k = std::stoi(name.substr(4, 4), nullptr, 16);
    if (k % 10 != 9) {
      ASSERT_EQ(readFile(out + name), text) << name;
    }
  }
  EXPECT_EQ(listDir(hub.f.in), inboundBefore);
  // What OUT finished leaves the pending-request file: the arrived names
  // (the odd ones, and NODES.A??), the magic name and the name at the end
  // of its counter.
  std::string left;
  for (const std::string& line : linesOf(pending)) {
    const std::string name = line.substr(0, line.size() - 2);
    const bool finished =
        name == "FILES" || name == "NODES.A??" || name == "F000182.ZIP" ||
        (name[0] == 'F' && std::stoi(name.substr(1, 6)) % 2 == 1);
    if (!finished) left += line;
  }
  EXPECT_EQ(readFile(s.paths.pendingPath), left);
  const std::string counters = readFile(s.paths.counterPath);
  EXPECT_NE(counters.find("f000184.zip 2\r\n"), std::string::npos);
  EXPECT_NE(counters.find("F000000.ZIP 2\r\n"), std::string::npos);
  EXPECT_NE(counters.find("F000180.ZIP 3\r\n"), std::string::npos);
  EXPECT_EQ(counters.find("F000181.ZIP"), std::string::npos);
  EXPECT_EQ(counters.find("F000182.ZIP"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::testing
