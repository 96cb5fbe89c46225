// A whole IN pass, a mail session and an OUT pass over an in-memory file
// system made from the input, with one file-system call made to fail. No
// received file is ever lost or cut, and nothing half-written stays
// behind.
//
// Input: a flags byte, the MAXCOUNTER byte, two bytes naming the call that
// fails (0: none), then records, each "<kind><name>\n<content>" ended by a
// line "@@" (kind: i inbound, o outbound, x transfer directory, c counter
// file, t pending-request file, m the moves of a run that did not finish,
// h a record of binkd's hook, g lines added to the configuration; during
// the session: s a file arrives in the inbound, r the mailer rewrites an
// outbound file, k binkd's hook records a request file it sends).

#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "memory_file_system.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/text_file.h"

using namespace quillmar;
using namespace quillmar::fuzzing;

namespace {

const std::string kProg = "/n/p/", kIn = "/n/in/", kOut = "/n/out/",
                  kXfer = "/n/xfer/", kSent = "/n/sent/";

struct Record {
  char kind;
  std::string name, content;
};

std::vector<Record> records(std::string_view text) {
  std::vector<Record> out;
  while (!text.empty()) {
    std::size_t end = text.find("\n@@\n");
    const std::string_view one = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 4);
    const std::size_t nameEnd = one.find('\n');
    if (one.empty()) continue;
    Record r{one[0],
             std::string(one.substr(1, nameEnd == std::string_view::npos
                                           ? std::string_view::npos
                                           : nameEnd - 1)),
             nameEnd == std::string_view::npos
                 ? std::string()
                 : std::string(one.substr(nameEnd + 1))};
    out.push_back(std::move(r));
  }
  return out;
}

bool controlsPlacement(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view key = line.substr(0, equals);
  for (const char* k :
       {"INBOUND", "OUTBOUND", "COPYFILES", "MOVEFILES", "LOGFILE"}) {
    if (equalsIgnoringCase(key, k)) return true;
  }
  return false;
}

std::string baseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

bool isTemporary(const std::string& path) {
  return isTemporaryName(baseName(path));
}

ExitCode run(MemoryFileSystem& fs, const char* mode) {
  NullSink sink;
  Console console{sink};
  FixedClock clock;
  Platform platform{fs, console, clock, kProg + "quillmar"};
  return runSession({mode}, platform);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 4 || size > 20000) return 0;
  const std::uint8_t flags = data[0];
  const int maxCounter = data[1] % 6 - 1;  // endless, 0 (endless), 1 to 4
  const int failAt = data[2] | (data[3] << 8);
  const bool transfer = flags & 1, move = flags & 2;
  const bool intoInbound = flags & 4;  // the transfer directory is the inbound

  std::string config;
  std::vector<Record> session;
  MemoryFileSystem fs;
  for (const std::string& d : {kProg, kIn, kOut, kXfer, kSent}) {
    fs.addDirectory(d);
  }
  for (const Record& r : records(inputText(data + 4, size - 4))) {
    if (r.kind == 'g') {
      if (!controlsPlacement(r.name)) config += r.name + "\r\n";
      continue;
    }
    // Names stay inside their directory.
    if (!isPlainName(r.name) || r.name.empty()) continue;
    switch (r.kind) {
      case 'i':
        fs.addFile(kIn + r.name, r.content);
        break;
      case 'o':
        fs.addFile(kOut + r.name, r.content);
        break;
      case 'x':
        fs.addFile(kXfer + r.name, r.content);
        break;
      case 'c':
        fs.addFile(kProg + "QUILLMAR.CNT", r.content);
        break;
      case 't':
        fs.addFile(kProg + "QUILLMAR.TMP", r.content);
        break;
      case 'm':
        fs.addFile(kProg + "QUILLMAR.MOV", r.content);
        break;
      case 'h':
        fs.addFile(kSent + r.name + ".sent", r.content);
        break;
      case 's':
      case 'r':
      case 'k':
        session.push_back(r);
        break;
      default:
        break;
    }
  }
  config += "INBOUND=" + kIn + "\r\nOUTBOUND=" + kOut + "\r\nSENTDIR=" +
            kSent + "\r\n";
  if (transfer) {
    config += std::string(move ? "MOVEFILES=" : "COPYFILES=") +
              (intoInbound ? kIn : kXfer) + "\r\n";
  }
  config += "MAXCOUNTER=" + std::to_string(maxCounter) + "\r\n";
  config += std::string("CLOFILE=") + (flags & 8 ? "FLO" : "CLO") + "\r\n";
  if (flags & 16) config += "AUTOREORG=ON\r\n";
  if (flags & 32) config += "NEWDATE=ON\r\n";
  if (flags & 64) {
    config += "LOGFILE=" + kProg + "QUILLMAR.LOG\r\n";
    if (flags & 128) config += "LOGLEVEL=1\r\n";
  }
  fs.addFile(kProg + "QUILLMAR.CFG", config);
  fs.failAt = failAt;

  const ExitCode in = run(fs, "IN");
  FUZZ_CHECK(in == ExitCode::Normal || in == ExitCode::Failure);
  for (const Record& r : session) {
    fs.addFile((r.kind == 's'   ? kIn
                : r.kind == 'k' ? kSent
                                : kOut) +
                   r.name + (r.kind == 'k' ? ".sent" : ""),
               r.content);
  }
  const std::map<std::string, std::string> received = fs.contents();
  const ExitCode out = run(fs, "OUT");
  FUZZ_CHECK(out == ExitCode::Normal || out == ExitCode::Failure);

  const std::map<std::string, std::string> after = fs.contents();
  for (const auto& [path, bytes] : received) {
    if (path.compare(0, kIn.size(), kIn) != 0) continue;
    // Whole in the inbound, or whole in the transfer directory under a
    // name that differs at most in letter case.
    const auto still = after.find(path);
    bool kept = still != after.end() && still->second == bytes;
    for (const auto& [other, otherBytes] : after) {
      if (other.compare(0, kXfer.size(), kXfer) == 0 &&
          equalsIgnoringCase(baseName(other), baseName(path)) &&
          otherBytes == bytes) {
        kept = true;
      }
    }
    FUZZ_CHECK(kept);
  }
  for (const auto& [path, bytes] : received) {
    if (path.compare(0, kOut.size(), kOut) != 0) continue;
    const auto now = after.find(path);
    FUZZ_CHECK(now != after.end());
    if (now->second == bytes) continue;
    // What is added to a request file is read back by the program itself
    // (not hidden behind a Ctrl-Z), and never continues its last line.
    const std::string was = textFromBytes(bytes),
                      is = textFromBytes(now->second);
    FUZZ_CHECK(is.size() > was.size() && is.compare(0, was.size(), was) == 0);
    FUZZ_CHECK(was.empty() || was.back() == '\n' || is[was.size()] == '\n');
  }
  for (const auto& [path, bytes] : after) {
    // One failing call never leaves a temporary file: its removal works.
    const auto before = received.find(path);
    if (before == received.end()) FUZZ_CHECK(!isTemporary(path));
  }
  return 0;
}
