// Runs a whole IN pass and a whole OUT pass while the file system fails:
// once for every call of every kind (the N-th open, read, listing, write,
// flush, close, rename, delete, date, query or permission call fails), and
// once for every call that changes something, with the process ended
// there. After each run the files must tell a consistent story: working
// files old or new, never cut; every received file whole somewhere;
// request files only ever grown; an error reported with its reason.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "counters/counter_table.h"
#include "driver/driver.h"
#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/text_file.h"
#include "test_support.h"

namespace quillmar::testing {
namespace {

using Call = FaultyFileSystem::Call;
// Every file under the root (relative path -> bytes).
using Tree = std::map<std::string, std::string>;

const std::string kLog = "prog/QUILLMAR.LOG";
const std::string kCounters = "prog/QUILLMAR.CNT";
const std::string kPending = "prog/QUILLMAR.TMP";
// The run's lock names the process that held it last.
const std::string kLock = "prog/QUILLMAR.LCK";
// The moves a stopped OUT had under way.
const std::string kMoves = "prog/QUILLMAR.MOV";

std::string bigFile() {
  std::string bytes(20000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 13 + i / 8192) % 251);
  }
  return bytes;
}

// The node's state before a pass: request files (one ending in a Ctrl-Z,
// one whose last line has no line end), a pending-request file as IN
// writes it, with the block of a request file the mailer sent, counters,
// three received files (one over 8 KiB) and an older copy of one of them
// in the transfer directory.
void setUp(const std::string& root) {
  for (const char* d : {"prog", "in", "out", "xfer"}) makeDir(root + d);
  writeFile(root + "prog/QUILLMAR.CFG",
            crlf("INBOUND=" + root + "in\nOUTBOUND=" + root +
                 "out\nMOVEFILES=" + root +
                 "xfer\nCLOFILE=CLO\nMAXCOUNTER=3\nAUTOREORG=ON\nLOGFILE=" +
                 root + kLog + "\n"));
  writeFile(root + "out/00010002.REQ",
            crlf("FILES.ZIP\nBIG.ZIP !secret\nMISSING.ZIP\n"));
  writeFile(root + "out/00030004.req", crlf("OTHER.ZIP\nNEW.ZIP"));
  writeFile(root + "out/00050006.REQ", crlf("WANTED.ZIP\n") + "\x1a");
  writeFile(root + kPending,
            crlf("##00010002.REQ\nFILES.ZIP\nBIG.ZIP !secret\nMISSING.ZIP\n"
                 "AGAIN.ZIP\n##00030004.req\nOTHER.ZIP\nNODELIST.ZIP\n"
                 "##00050006.REQ\nLOST.ZIP\n"
                 // Sent: the mailer deleted its request file.
                 "##00070008.REQ\nSENT.ZIP\n"));
  writeFile(root + kCounters, crlf("AGAIN.ZIP 2\nOLD.ZIP 1\nMISSING.ZIP 3\n"));
  writeFile(root + "in/FILES.ZIP", std::string(100, 'f'));
  writeFile(root + "in/BIG.ZIP", bigFile());
  writeFile(root + "in/SENT.ZIP", "sent");
  writeFile(root + "xfer/FILES.ZIP", "older");
}

Tree snapshot(const std::string& root) {
  Tree tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string path = e.path().string();
    tree[path.substr(root.size())] = readFile(path);
  }
  return tree;
}

struct Outcome {
  ExitCode code = ExitCode::Normal;
  std::string err;
};

Outcome runPass(const std::string& root, const std::string& mode,
                FileSystem& fs) {
  CaptureSink sink;
  Console console{sink};
  FixedClock clock;
  Platform platform{fs, console, clock, root + "prog/quillmar"};
  Outcome outcome;
  outcome.code = runSession({mode}, platform);
  outcome.err = sink.err;
  return outcome;
}

std::string baseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A temporary file of the atomic writer, for any file beside it.
bool isTemporary(const std::string& path) {
  return isTemporaryName(baseName(path));
}

std::vector<std::string> linesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    end = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return lines;
}

// A pass that failed after finishing some entries still writes the
// pending-request file without them: the old lines, each whole, less
// entries of files that now stand in the transfer directory and lines
// that an undisturbed run leaves out too (finished entries, and headers
// no entry follows any more).
bool isOldLessFinishedEntries(const std::string& old, const std::string& now,
                              const std::string& fresh, const Tree& tree) {
  const std::vector<std::string> was = linesOf(old), is = linesOf(now);
  const std::vector<std::string> kept = linesOf(fresh);
  std::size_t j = 0;
  for (const std::string& line : was) {
    if (j < is.size() && is[j] == line) {
      ++j;
      continue;
    }
    const std::string name = line.substr(0, line.find_first_of(" \r\n"));
    const bool finished =
        std::find(kept.begin(), kept.end(), line) == kept.end();
    if (!finished && (startsWith(line, "##") || tree.count("xfer/" + name) == 0)) {
      return false;
    }
  }
  return j == is.size();
}

// A counter file written whole: rows as the program writes them, each
// name one of the old or new file's.
bool isWholeCounterFile(const std::string& bytes, const std::string& old,
                        const std::string& fresh) {
  const std::vector<CounterEntry> rows = parseCounterText(textFromBytes(bytes));
  if (toCrLf(formatCounterText(rows)) != bytes) return false;
  for (const CounterEntry& row : rows) {
    if (old.find(row.name + " ") == std::string::npos &&
        fresh.find(row.name + " ") == std::string::npos) {
      return false;
    }
  }
  return true;
}

// What must hold after any run, finished or not. `old` and `fresh` are the
// states before and after an undisturbed run.
void checkConsistent(const Tree& old, const Tree& fresh, const Tree& now,
                     bool crashed) {
  for (const std::string& working : {kCounters, kPending}) {
    SCOPED_TRACE(working);
    const auto was = old.find(working);
    const auto is = now.find(working);
    const auto becomes = fresh.find(working);
    if (is == now.end()) {
      EXPECT_EQ(was, old.end()) << "missing";
      continue;
    }
    const std::string wasBytes = was == old.end() ? "" : was->second;
    const std::string freshBytes =
        becomes == fresh.end() ? "" : becomes->second;
    const bool oldOrNew =
        (was != old.end() && is->second == wasBytes) ||
        (becomes != fresh.end() && is->second == freshBytes) ||
        (working == kPending && was != old.end() &&
         isOldLessFinishedEntries(wasBytes, is->second, freshBytes, now)) ||
        (working == kCounters &&
         isWholeCounterFile(is->second, wasBytes, freshBytes));
    EXPECT_TRUE(oldOrNew) << "neither old nor new: " << is->second;
  }
  for (const auto& [path, bytes] : old) {
    if (startsWith(path, "in/")) {
      // Whole in the inbound, or whole in the transfer directory.
      SCOPED_TRACE(path);
      const auto inbound = now.find(path);
      const auto moved = now.find("xfer/" + baseName(path));
      EXPECT_TRUE((inbound != now.end() && inbound->second == bytes) ||
                  (moved != now.end() && moved->second == bytes))
          << "received file lost";
    }
    if (startsWith(path, "out/") && path.size() > 4 &&
        (path.ends_with(".REQ") || path.ends_with(".req"))) {
      SCOPED_TRACE(path);
      const auto is = now.find(path);
      ASSERT_NE(is, now.end()) << "request file gone";
      // A request file ending in a Ctrl-Z may be rewritten: what the
      // mailer reads of it is kept.
      if (bytes.find('\x1a') == std::string::npos) {
        EXPECT_TRUE(startsWith(is->second, bytes)) << is->second;
      } else {
        EXPECT_TRUE(startsWith(textFromBytes(is->second), textFromBytes(bytes)))
            << is->second;
      }
    }
  }
  for (const auto& [path, bytes] : now) {
    SCOPED_TRACE(path);
    if (path == kLog || path == kLock || path == kCounters || path == kPending) {
      continue;
    }
    // The moves under way stay while the pending-request file may still
    // hold their entries; the next OUT removes them.
    if (path == kMoves) continue;
    if (isTemporary(path)) {
      EXPECT_TRUE(crashed) << "temporary file left after an error";
      continue;
    }
    // Nothing under a final name that is not either state's content (a
    // flow file may be caught empty).
    const auto was = old.find(path);
    const auto becomes = fresh.find(path);
    const bool known =
        (was != old.end() && was->second == bytes) ||
        (becomes != fresh.end() &&
         (becomes->second == bytes ||
          (startsWith(path, "out/") && startsWith(becomes->second, bytes)) ||
          (startsWith(path, "out/") && startsWith(bytes, becomes->second) &&
           was == old.end())));
    bool growing = false;
    if (was != old.end() && becomes != fresh.end() &&
        startsWith(bytes, was->second) && startsWith(becomes->second, bytes)) {
      growing = true;  // a request file appended to
    }
    EXPECT_TRUE(known || growing || startsWith(path, "out/"))
        << "unexpected content: " << bytes.substr(0, 80);
    if (startsWith(path, "xfer/")) {
      EXPECT_TRUE(known) << "partial file under its final name";
    }
  }
}

// The paths whose content differs, the log left out ("" when none).
std::string differences(const Tree& a, const Tree& b) {
  std::string paths;
  std::map<std::string, int> all;
  for (const auto& [path, bytes] : a) all[path] |= 1;
  for (const auto& [path, bytes] : b) all[path] |= 2;
  for (const auto& [path, where] : all) {
    if (path == kLog || path == kLock) continue;
    if (where != 3 || a.at(path) != b.at(path)) paths += path + " ";
  }
  return paths;
}

// Every run works in the same place, so the files name the same paths.
class Place {
 public:
  const std::string& root() const { return root_; }
  void fresh() {
    std::filesystem::remove_all(root_);
    setUp(root_);
  }

 private:
  TempDir base_;
  std::string root_ = base_ / "node/";
};

// An injected error ends in a failure with the step's message and the
// reason, or in success with the same files as an undisturbed run.
void checkReported(const Outcome& outcome, const Tree& old, const Tree& fresh,
                   const Tree& now) {
  if (outcome.code == ExitCode::Normal) {
    EXPECT_EQ(differences(now, fresh), "")
        << "success, but the files differ from an undisturbed run";
    return;
  }
  EXPECT_EQ(outcome.code, ExitCode::Failure);
  const std::size_t reason = outcome.err.find(": Input/output error\n");
  ASSERT_NE(reason, std::string::npos) << outcome.err;
  const std::size_t lineStart = outcome.err.rfind('\n', reason);
  const std::size_t reasonLine =
      lineStart == std::string::npos ? 0 : lineStart + 1;
  EXPECT_TRUE(startsWith(outcome.err.substr(reasonLine), "quillmar: "))
      << outcome.err;
  // The failing step's message, on standard error before the reason or
  // (a failed transfer) as an error line in the log.
  const auto log = now.find(kLog);
  const auto oldLog = old.find(kLog);
  const std::string added =
      log == now.end()
          ? ""
          : log->second.substr(oldLog == old.end() ? 0 : oldLog->second.size());
  EXPECT_TRUE(outcome.err.find_first_not_of('\n') != reasonLine ||
              added.find("##ERROR") != std::string::npos)
      << "no message of the failing step: " << outcome.err;
}

struct Counts {
  std::map<Call, int> calls;
  int mutations = 0;
  Tree before, after;
};

Counts undisturbed(Place& place, const std::string& mode) {
  place.fresh();
  Counts counts;
  counts.before = snapshot(place.root());
  FaultyFileSystem fs;
  fs.flushToDisk = false;
  const Outcome outcome = runPass(place.root(), mode, fs);
  EXPECT_EQ(outcome.code, ExitCode::Normal) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  counts.calls = fs.calls;
  counts.mutations = fs.mutations;
  counts.after = snapshot(place.root());
  return counts;
}

// A broken pass fails at many points; a few of them tell enough.
constexpr std::size_t kMaxFailedPoints = 5;

class FaultInjection : public ::testing::TestWithParam<const char*> {
 protected:
  // Counts a point that added a failure; true when enough have.
  bool enoughFailed() {
    const int parts = ::testing::UnitTest::GetInstance()
                          ->current_test_info()
                          ->result()
                          ->total_part_count();
    if (parts > parts_) ++failedPoints_;
    parts_ = parts;
    return failedPoints_ >= kMaxFailedPoints;
  }

 private:
  int parts_ = 0;
  std::size_t failedPoints_ = 0;
};

TEST_P(FaultInjection, EveryFailingCallIsReportedAndLosesNothing) {
  const std::string mode = GetParam();
  Place place;
  const Counts counts = undisturbed(place, mode);
  int points = 0;
  for (Call call : FaultyFileSystem::kCalls) {
    const auto made = counts.calls.find(call);
    const int total = made == counts.calls.end() ? 0 : made->second;
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE(::testing::Message()
                   << FaultyFileSystem::callName(call) << " #" << n);
      place.fresh();
      FaultyFileSystem fs;
      fs.flushToDisk = false;
      fs.failCall = {call, n};
      const Outcome outcome = runPass(place.root(), mode, fs);
      const Tree now = snapshot(place.root());
      checkConsistent(counts.before, counts.after, now, false);
      checkReported(outcome, counts.before, counts.after, now);
      ++points;
      if (enoughFailed()) return;
    }
  }
  std::printf("%s: %d failing calls injected\n", mode.c_str(), points);
  RecordProperty("injection_points", points);
}

TEST_P(FaultInjection, EndingTheProcessAtEveryChangeLosesNothing) {
  const std::string mode = GetParam();
  Place place;
  const Counts counts = undisturbed(place, mode);
  for (int n = 1; n <= counts.mutations; ++n) {
    SCOPED_TRACE(::testing::Message() << "ended at change #" << n);
    place.fresh();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FaultyFileSystem fs;
      fs.flushToDisk = false;
      fs.exitAtMutation = n;
      const Outcome outcome = runPass(place.root(), mode, fs);
      ::_exit(static_cast<int>(outcome.code));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), FaultyFileSystem::kCrashStatus);
    checkConsistent(counts.before, counts.after, snapshot(place.root()), true);
    if (mode == "IN") {
      // IN replaces both working files every time: running it again
      // gives the undisturbed result. A temporary file the crash left is
      // young, so it may be another run's: it stays.
      FaultyFileSystem fs;
      fs.flushToDisk = false;
      const Outcome again = runPass(place.root(), mode, fs);
      EXPECT_EQ(again.code, ExitCode::Normal) << again.err;
      Tree now = snapshot(place.root());
      std::erase_if(now, [](const auto& file) { return isTemporary(file.first); });
      EXPECT_EQ(differences(now, counts.after), "");
    }
    if (mode == "OUT") {
      // The next OUT never asks again for a file the stopped one moved,
      // and loses none.
      const Tree crashed = snapshot(place.root());
      FaultyFileSystem fs;
      fs.flushToDisk = false;
      const Outcome again = runPass(place.root(), mode, fs);
      EXPECT_EQ(again.code, ExitCode::Normal) << again.err;
      const Tree now = snapshot(place.root());
      for (const auto& [path, bytes] : now) {
        if (!startsWith(path, "out/")) continue;
        const auto was = crashed.find(path);
        const std::string added =
            bytes.substr(was == crashed.end() ? 0 : std::min(bytes.size(), was->second.size()));
        for (const std::string& line : linesOf(added)) {
          const std::string name = line.substr(0, line.find_first_of(" \r\n"));
          EXPECT_EQ(crashed.count("xfer/" + name) != 0 &&
                        counts.before.count("in/" + name) != 0 &&
                        crashed.count("in/" + name) == 0,
                    false)
              << path << " asks again for the moved " << name;
        }
      }
      for (const auto& [path, bytes] : counts.before) {
        if (!startsWith(path, "in/")) continue;
        const auto moved = now.find("xfer/" + baseName(path));
        EXPECT_TRUE(moved != now.end() && moved->second == bytes)
            << path << " not passed on";
      }
      EXPECT_EQ(now.count(kMoves), 0u);
    }
    if (enoughFailed()) return;
  }
  std::printf("%s: process ended at %d changes\n", mode.c_str(),
              counts.mutations);
}

INSTANTIATE_TEST_SUITE_P(Passes, FaultInjection,
                         ::testing::Values("IN", "OUT"));

}  // namespace
}  // namespace quillmar::testing
