#include "status/status.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "bso/flow_file.h"
#include "bso/inbound_index.h"
#include "bso/node_address.h"
#include "bso/request_line.h"
#include "config/config_reader.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "platform/text_file.h"
#include "session/pending_list.h"

namespace quillmar {
namespace {


// Keeps what the configuration reader writes; nothing reaches a stream.
class TextSink final : public StreamSink {
 public:
  void write(Stream, std::string_view text) override { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Why the configuration reader failed: its own reason line ("quillmar:
// <path>: <reason>") when it gave one, else its message as one line
// about the configuration file.
StatusFailure configFailure(const std::string& configPath,
                            const std::string& text) {
  StatusFailure failure{configPath, ""};
  const std::string_view prefix = "quillmar: ";
  for (const std::string& line : wholeLines(text)) {
    const std::string_view l = withoutLineEnd(line);
    if (l.substr(0, prefix.size()) == prefix) {
      const std::string_view rest = l.substr(prefix.size());
      const std::size_t cut = rest.rfind(": ");
      if (cut != std::string_view::npos) {
        return {std::string(rest.substr(0, cut)),
                std::string(rest.substr(cut + 2))};
      }
    }
    if (l.empty()) continue;
    if (!failure.reason.empty()) failure.reason += "; ";
    failure.reason += l;
  }
  if (failure.reason.empty()) failure.reason = "cannot be used";
  return failure;
}

// The ordinary files of one directory listing (hidden names left out),
// found by name without regard to letter case.
struct NameIndex {
  std::string dir;                 // the listed directory, letter case resolved
  std::vector<std::string> names;  // byte order
  std::unordered_map<std::string, std::vector<std::string>> byFolded;

  // The exact name when present, else the first in byte order.
  std::optional<std::string> find(const std::string& wanted) const {
    const auto it = byFolded.find(foldCase(wanted));
    if (it == byFolded.end()) return std::nullopt;
    for (const std::string& n : it->second) {
      if (n == wanted) return n;
    }
    return it->second.front();
  }
};

// Lists `dir` (letter case resolved) into `entries`; a directory that
// cannot be listed, or does not exist, is a failure.
bool listDirectoryOnce(FileSystem& fs, const std::string& dir,
                       std::string& resolvedDir, std::vector<DirEntry>& entries,
                       StatusFailure& failure) {
  const std::optional<std::string> resolved = resolvePath(fs, dir);
  if (!resolved || !fs.listDirectory(*resolved, entries)) {
    failure = {dir, reasonText(errno)};
    return false;
  }
  resolvedDir = *resolved;
  return true;
}

bool listOnce(FileSystem& fs, const std::string& dir, NameIndex& index,
              StatusFailure& failure) {
  std::vector<DirEntry> entries;
  if (!listDirectoryOnce(fs, dir, index.dir, entries, failure)) return false;
  for (const DirEntry& e : entries) {
    if (e.name.empty() || e.name[0] == '.' || e.kind != FileKind::Regular) {
      continue;
    }
    index.names.push_back(e.name);
  }
  std::sort(index.names.begin(), index.names.end());
  for (const std::string& n : index.names) {
    index.byFolded[foldCase(n)].push_back(n);
  }
  return true;
}

// Flow files (".?lo" in any letter case) of the outbound, by folded base.
std::unordered_map<std::string, std::vector<FlowFile>> flowFilesByBase(
    const NameIndex& outbound) {
  std::unordered_map<std::string, std::vector<FlowFile>> flows;
  for (const std::string& n : outbound.names) {
    if (!isFlowFileName(n)) continue;
    const std::size_t size = n.size();
    flows[foldCase(std::string_view(n).substr(0, size - 4))].push_back(
        {n, flavourOf(n[size - 3])});
  }
  return flows;
}

std::string baseOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}


// What one request file holds now: its lines without line ends, letter
// case folded. Only the request file of the current header is kept, as
// the OUT pass keeps it: read once per header.
struct RequestFileLines {
  std::string name;  // as stored in the outbound; "" before the first
  std::unordered_set<std::string> lines;
};

class Collector {
 public:
  Collector(FileSystem& fs, StatusReport& report, StatusFailure& failure)
      : fs_(fs), report_(report), failure_(failure) {}

  // Walks the pending-request text (carriage returns dropped), one line at
  // a time, as the OUT pass does; nothing of it is copied.
  bool run(std::string_view pendingText, const std::vector<CounterEntry>& rows) {
    std::vector<DirEntry> inboundEntries;
    if (!listOnce(fs_, report_.outboundDir, outbound_, failure_) ||
        !listDirectoryOnce(fs_, report_.inboundDir, inbound_.resolvedDir,
                           inboundEntries, failure_)) {
      return false;
    }
    inbound_.build(inboundEntries);
    flows_ = flowFilesByBase(outbound_);
    // A name's rows all count down together; the smallest ends first.
    for (const CounterEntry& row : rows) {
      const auto [it, added] =
          smallestCount_.emplace(foldCase(row.name), Count{row.count, false});
      if (!added) it->second.count = std::min(it->second.count, row.count);
    }

    bool first = true;
    while (!pendingText.empty()) {
      const std::size_t end = pendingText.find('\n');
      const std::size_t size =
          end == std::string_view::npos ? pendingText.size() : end + 1;
      const std::string_view line = pendingText.substr(0, size);
      pendingText.remove_prefix(size);
      if (first || isHeaderLine(line)) {
        startRequestFile(line);
      } else if (!addEntry(line)) {
        return false;
      }
      first = false;
    }
    for (const CounterEntry& row : rows) {
      if (!smallestCount_.at(foldCase(row.name)).pending) {
        report_.notPending.push_back(row);
      }
    }
    return true;
  }

 private:
  // A header: "##" and the request file's name, as the OUT pass takes it.
  void startRequestFile(std::string_view header) {
    RequestFileStatus group;
    group.name = std::string(
        withoutLineEnd(header.substr(header.size() < 2 ? header.size() : 2)));
    if (isPlainName(group.name)) {
      group.present = outbound_.find(group.name).has_value();
      group.address = nodeAddress(report_.outboundDir, group.name);
      const auto it = flows_.find(foldCase(baseOf(group.name)));
      if (it != flows_.end()) group.flowFiles = it->second;
    }
    report_.requestFiles.push_back(std::move(group));
  }

  bool addEntry(std::string_view entry) {
    RequestFileStatus& group = report_.requestFiles.back();
    const std::string_view line = withoutLineEnd(entry);
    StatusEntry e;
    e.fileName = std::string(requestFileName(line));

    if (e.fileName.find('.') == std::string::npos) {
      e.state = EntryState::Magic;
    } else {
      findArrived(e.fileName, e.arrivedAs);
      bool listed = false;
      if (e.arrivedAs.empty() && !isListedAgain(group.name, line, listed)) {
        return false;
      }
      e.state = !e.arrivedAs.empty() ? EntryState::Arrived
                : listed             ? EntryState::Requested
                                     : EntryState::Waiting;
    }
    const auto row = smallestCount_.find(foldCase(e.fileName));
    if (row != smallestCount_.end()) {
      e.counter = row->second.count;
      row->second.pending = true;
    }
    if (report_.maxCounter > 0 && e.state != EntryState::Arrived &&
        e.state != EntryState::Magic) {
      // Without a row the first request again adds one with MAXCOUNTER;
      // a row above 1 is lowered by one per request, one at 1 or below
      // ends the requests.
      e.triesLeft = !e.counter        ? report_.maxCounter
                    : *e.counter <= 1 ? 0
                                      : *e.counter - 1;
    }
    group.entries.push_back(std::move(e));
    return true;
  }

  // Every ordinary inbound file that answers to `name` ("*" and "?" as
  // wildcards), in byte order, with its size. A name that is a path
  // stands for no file there.
  void findArrived(const std::string& name, std::vector<ArrivedFile>& found) {
    if (!isPlainName(name)) return;
    std::vector<std::string> names;
    // The inbound is already listed: the search reads nothing.
    inbound_.search(fs_, name, names);
    for (const std::string& n : names) found.push_back({n, sizeOf(n)});
  }

  std::optional<std::uint64_t> sizeOf(const std::string& inboundName) {
    const auto known = sizes_.find(inboundName);
    if (known != sizes_.end()) return known->second;
    return sizes_[inboundName] = querySize(inboundName);
  }

  std::optional<std::uint64_t> querySize(const std::string& inboundName) {
    const std::string path = inbound_.resolvedDir + inboundName;
    // The name itself when it is a plain file; a link is followed by an
    // open.
    EntryInfo info;
    if (fs_.entryInfo(path, info) && info.isRegular && !info.isLink) {
      return info.size;
    }
    const FileHandle f = fs_.open(path, OpenMode::Read);
    if (f == kNoFile) return std::nullopt;
    std::uint64_t bytes = 0;
    const bool known = fs_.length(f, bytes);
    fs_.close(f);
    if (!known) return std::nullopt;
    return bytes;
  }

  // Sets `listed` when the request file holds `requestLine` as one of its
  // lines (letter case ignored). A request file that is gone lists
  // nothing; one that is there but cannot be read is a failure.
  bool isListedAgain(const std::string& requestFile,
                     std::string_view requestLine, bool& listed) {
    listed = false;
    if (!isPlainName(requestFile)) return true;
    const std::optional<std::string> stored = outbound_.find(requestFile);
    if (!stored) return true;
    RequestFileLines& file = requestFile_;
    if (file.name != *stored) {
      file.lines.clear();
      const std::string path = outbound_.dir + *stored;
      std::string text;
      const ReadStatus status = readTextFile(fs_, path, text);
      // The mailer may delete a request file it has just sent at any
      // moment: one that is gone since the listing lists nothing.
      if (status != ReadStatus::Ok &&
          !(status == ReadStatus::OpenFailed && errno == ENOENT)) {
        failure_ = {path, reasonText(errno)};
        return false;
      }
      for (const std::string& l : wholeLines(text)) {
        file.lines.insert(foldCase(withoutLineEnd(l)));
      }
      file.name = *stored;
    }
    listed = file.lines.count(foldCase(requestLine)) != 0;
    return true;
  }

  FileSystem& fs_;
  StatusReport& report_;
  StatusFailure& failure_;
  NameIndex outbound_;
  InboundIndex inbound_;
  std::unordered_map<std::string, std::vector<FlowFile>> flows_;
  // The smallest count of each counter row's name, and whether a pending
  // entry has the name.
  struct Count {
    std::int32_t count;
    bool pending;
  };
  std::unordered_map<std::string, Count> smallestCount_;
  RequestFileLines requestFile_;
  std::unordered_map<std::string, std::optional<std::uint64_t>> sizes_;
};

// Reads a working file. Missing (nothing to read) is not a failure.
bool readWorkingFile(FileSystem& fs, const std::string& path, std::string& text,
                     bool& missing, StatusFailure& failure) {
  missing = false;
  switch (readTextFile(fs, path, text)) {
    case ReadStatus::Ok:
      return true;
    case ReadStatus::OpenFailed:
      if (errno == ENOENT) {
        missing = true;
        return true;
      }
      break;
    case ReadStatus::ReadFailed:
      break;
  }
  failure = {path, reasonText(errno)};
  return false;
}

constexpr const char* kStatusUsage = "Usage: quillmar-status [--json]\n";
constexpr const char* kStatusHelp =
    "Shows what quillmar still waits for: every pending request of\n"
    "QUILLMAR.TMP by request file, with its node, its state (arrived, magic,\n"
    "requested again, waiting) and the tries left. Reads the files beside\n"
    "the quillmar executable and the inbound and outbound directories;\n"
    "writes nothing.\n"
    "\n"
    "  --json     the same as a JSON document (see quillmar-status(1))\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Exit codes: 0 everything was read, 1 a file or directory could not be\n"
    "read, 2 a bad option.\n";

}  // namespace

std::string triesText(const StatusEntry& e, int maxCounter) {
  if (e.state == EntryState::Arrived || e.state == EntryState::Magic) {
    return "-";
  }
  if (maxCounter <= 0 || !e.triesLeft) return "endless";
  return *e.triesLeft == 0 ? "at end" : std::to_string(*e.triesLeft);
}

bool collectStatus(FileSystem& fs, const WorkingPaths& paths,
                   StatusReport& report, StatusFailure& failure) {
  report = StatusReport{};
  report.paths = paths;

  // The configuration through quillmar's own reader; its messages are kept
  // to name the reason.
  TextSink sink;
  Console console(sink);
  SystemClock clock;
  Session session{fs, console, clock, paths};
  errno = 0;
  const ConfigStatus config = loadSettings(session, paths.configPath);
  if (config != ConfigStatus::Loaded) {
    const int error = errno;
    failure = configFailure(paths.configPath, sink.text());
    if (config == ConfigStatus::Unreadable &&
        failure.path == paths.configPath && error != 0 &&
        sink.text().find("quillmar: ") == std::string::npos) {
      failure.reason = reasonText(error);
    }
    return false;
  }
  report.inboundDir = session.settings.inboundDir;
  report.outboundDir = session.settings.outboundDir;
  report.maxCounter = session.settings.maxCounter;

  std::string counterText, pendingText;
  bool counterMissing = false, pendingMissing = false;
  if (!readWorkingFile(fs, paths.counterPath, counterText, counterMissing,
                       failure) ||
      !readWorkingFile(fs, paths.pendingPath, pendingText, pendingMissing,
                       failure)) {
    return false;
  }
  const std::vector<CounterEntry> rows = parseCounterText(counterText);
  if (pendingMissing || pendingText.empty()) {
    report.notPending = rows;
    return true;
  }
  report.pending = true;
  return Collector(fs, report, failure).run(pendingText, rows);
}

int runStatus(const std::vector<std::string>& arguments, FileSystem& fs,
              const std::string& executablePath, StreamSink& streams) {
  bool json = false, help = false, version = false;
  for (const std::string& a : arguments) {
    if (a == "--json") {
      json = true;
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else {
      streams.write(Stream::Err, "quillmar-status: unknown option: " +
                                     terminalSafe(a) + "\n" + kStatusUsage);
      return 2;
    }
  }
  if (help) {
    streams.write(Stream::Out, std::string(kStatusUsage) + kStatusHelp);
    return 0;
  }
  if (version) {
    streams.write(Stream::Out,
                  std::string("quillmar-status ") + kVersion + "\n");
    return 0;
  }

  StatusReport report;
  StatusFailure failure;
  if (!collectStatus(fs, workingPaths(executablePath), report, failure)) {
    streams.write(Stream::Err, terminalSafe("quillmar-status: " + failure.path +
                                            ": " + failure.reason) +
                                   "\n");
    return 1;
  }
  if (json) {
    streams.write(Stream::Out, formatJson(report));
  } else {
    writeTable(report, streams);
  }
  return 0;
}

}  // namespace quillmar
