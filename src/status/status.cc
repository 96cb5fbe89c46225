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
// case folded. Read at most once.
struct RequestFileLines {
  bool read = false;
  std::unordered_set<std::string> lines;
};

class Collector {
 public:
  Collector(FileSystem& fs, StatusReport& report, StatusFailure& failure)
      : fs_(fs), report_(report), failure_(failure) {}

  bool run(const PendingList& list, const std::vector<CounterEntry>& rows) {
    std::vector<DirEntry> inboundEntries;
    if (!listOnce(fs_, report_.outboundDir, outbound_, failure_) ||
        !listDirectoryOnce(fs_, report_.inboundDir, inbound_.resolvedDir,
                           inboundEntries, failure_)) {
      return false;
    }
    inbound_.build(inboundEntries);
    if (!report_.nonsecureInboundDir.empty()) {
      std::vector<DirEntry> entries;
      if (!listDirectoryOnce(fs_, report_.nonsecureInboundDir,
                             nonsecure_.resolvedDir, entries, failure_)) {
        return false;
      }
      nonsecure_.build(entries);
    }
    outbounds_.binkd = report_.binkdConfig.empty() ? nullptr : &report_.binkd;
    outbounds_.dirs = {primaryOutbound(report_.outboundDir, outbounds_.binkd)};
    flows_ = flowFilesByBase(outbound_);
    // A name's rows all count down together; the smallest ends first.
    for (const CounterEntry& row : rows) {
      const auto [it, added] =
          smallestCount_.emplace(foldCase(row.name), row.count);
      if (!added) it->second = std::min(it->second, row.count);
    }

    if (!startRequestFile(list.firstLine)) return false;
    for (const std::string& entry : list.entries) {
      if (isHeaderLine(entry) ? !startRequestFile(entry) : !addEntry(entry)) {
        return false;
      }
    }
    groupByDomain();
    for (const CounterEntry& row : rows) {
      if (pendingNames_.count(foldCase(row.name)) == 0) {
        report_.notPending.push_back(row);
      }
    }
    return true;
  }

 private:
  // A header: "##" and the request file's name, as the OUT pass takes it.
  // Without binkd's table a header names a request file of the outbound
  // by its plain name; with it, a header may name one of any directory of
  // the domains' trees. A header that resolves to none names no file.
  bool startRequestFile(std::string_view header) {
    RequestFileStatus group;
    group.name = std::string(
        withoutLineEnd(header.substr(header.size() < 2 ? header.size() : 2)));
    const std::optional<HeaderTarget> target =
        resolveHeader(outbounds_, group.name);
    if (target && isPlainName(target->name)) {
      const NameIndex* dir = &outbound_;
      if (!target->dir.key.empty() && !(dir = listed(target->dir.dir))) {
        return false;
      }
      const std::optional<std::string> stored = dir->find(target->name);
      group.present = stored.has_value();
      group.address = nodeAddress(target->dir.dir, target->name);
      if (outbounds_.binkd != nullptr) {
        group.directory = target->dir.dir;
        group.domain = target->dir.domain;
        group.defaultDomain =
            findDomain(report_.binkd, group.domain) == findDomain(report_.binkd, "");
        group.fullAddress = requestFileAddress(target->dir, target->name);
        if (group.address) group.address->zone = target->dir.zone;
        if (group.fullAddress && group.fullAddress->point != 0) {
          group.address = NodeAddress{group.fullAddress->zone,
                                      group.fullAddress->net,
                                      group.fullAddress->node};
        }
      }
      const auto flows = dir == &outbound_ ? flows_ : flowFilesByBase(*dir);
      const auto it = flows.find(foldCase(baseOf(target->name)));
      if (it != flows.end()) group.flowFiles = it->second;
      requestPaths_.push_back(stored ? dir->dir + *stored : std::string());
    } else {
      requestPaths_.emplace_back();
    }
    report_.requestFiles.push_back(std::move(group));
    return true;
  }

  // The listing of another outbound directory than the primary one, made
  // on first use; one that does not exist holds nothing. Nullptr (failure
  // set) when it cannot be listed.
  const NameIndex* listed(const std::string& dir) {
    const auto known = others_.find(dir);
    if (known != others_.end()) return &known->second;
    NameIndex index;
    index.dir = dir;
    if (fs_.kind(dir) != FileKind::Missing &&
        !listOnce(fs_, dir, index, failure_)) {
      return nullptr;
    }
    return &others_.emplace(dir, std::move(index)).first->second;
  }

  // With binkd's table, the request files of one domain stand together,
  // in the order of the table.
  void groupByDomain() {
    if (outbounds_.binkd == nullptr) return;
    std::vector<std::size_t> order(report_.requestFiles.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto rank = [this](const RequestFileStatus& g) {
      for (std::size_t i = 0; i < report_.binkd.domains.size(); ++i) {
        if (report_.binkd.domains[i].name == g.domain) return i;
      }
      return report_.binkd.domains.size();
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return rank(report_.requestFiles[a]) < rank(report_.requestFiles[b]);
    });
    std::vector<RequestFileStatus> sorted;
    for (std::size_t i : order) sorted.push_back(std::move(report_.requestFiles[i]));
    report_.requestFiles = std::move(sorted);
  }

  bool addEntry(std::string_view entry) {
    RequestFileStatus& group = report_.requestFiles.back();
    const std::string_view line = withoutLineEnd(entry);
    StatusEntry e;
    e.fileName = std::string(requestFileName(line));
    pendingNames_.insert(foldCase(e.fileName));

    if (e.fileName.find('.') == std::string::npos) {
      e.state = EntryState::Magic;
    } else {
      findArrived(e.fileName, e.arrivedAs);
      bool listed = false;
      if (e.arrivedAs.empty() &&
          !isListedAgain(requestPaths_.back(), line, listed)) {
        return false;
      }
      e.state = !e.arrivedAs.empty() ? EntryState::Arrived
                : listed             ? EntryState::Requested
                                     : EntryState::Waiting;
    }
    const auto row = smallestCount_.find(foldCase(e.fileName));
    if (row != smallestCount_.end()) e.counter = row->second;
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
    // The inbounds are already listed: the search reads nothing. A plain
    // name is taken from the first inbound that holds it.
    for (InboundIndex* index : {&inbound_, &nonsecure_}) {
      if (!index->loaded || (!found.empty() && !hasWildcard(name))) continue;
      std::vector<std::string> names;
      index->search(fs_, name, names);
      for (const std::string& n : names) {
        found.push_back({n, sizeOf(index->resolvedDir + n)});
      }
    }
  }

  std::optional<std::uint64_t> sizeOf(const std::string& inboundName) {
    const auto known = sizes_.find(inboundName);
    if (known != sizes_.end()) return known->second;
    return sizes_[inboundName] = querySize(inboundName);
  }

  std::optional<std::uint64_t> querySize(const std::string& inboundName) {
    const FileHandle f = fs_.open(inboundName, OpenMode::Read);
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
  bool isListedAgain(const std::string& path, std::string_view requestLine,
                     bool& listed) {
    listed = false;
    if (path.empty()) return true;
    RequestFileLines& file = requestFiles_[path];
    if (!file.read) {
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
      file.read = true;
    }
    listed = file.lines.count(foldCase(requestLine)) != 0;
    return true;
  }

  FileSystem& fs_;
  StatusReport& report_;
  StatusFailure& failure_;
  NameIndex outbound_;
  InboundIndex inbound_;
  InboundIndex nonsecure_;
  OutboundList outbounds_;
  std::unordered_map<std::string, NameIndex> others_;
  // The path of each group's request file as it stands; empty when the
  // outbound does not hold it.
  std::vector<std::string> requestPaths_;
  std::unordered_map<std::string, std::vector<FlowFile>> flows_;
  std::unordered_map<std::string, std::int32_t> smallestCount_;
  std::unordered_set<std::string> pendingNames_;
  std::unordered_map<std::string, RequestFileLines> requestFiles_;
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

  // The configuration through quillmar's own reader.
  Settings settings;
  if (!loadSettingsQuietly(fs, paths.configPath, settings, failure.path,
                           failure.reason)) {
    return false;
  }
  report.inboundDir = settings.inboundDir;
  report.binkdConfig = settings.binkdConfigPath;
  report.binkd = settings.binkd;
  report.nonsecureInboundDir = settings.nonsecureInboundDir;
  report.outboundDir = settings.outboundDir;
  report.maxCounter = settings.maxCounter;

  std::string counterText, pendingText;
  bool counterMissing = false, pendingMissing = false;
  if (!readWorkingFile(fs, paths.counterPath, counterText, counterMissing,
                       failure) ||
      !readWorkingFile(fs, paths.pendingPath, pendingText, pendingMissing,
                       failure)) {
    return false;
  }
  const std::vector<CounterEntry> rows = parseCounterText(counterText);
  PendingList list;
  if (pendingMissing || !parsePendingText(pendingText, list)) {
    report.notPending = rows;
    return true;
  }
  report.pending = true;
  return Collector(fs, report, failure).run(list, rows);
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
  streams.write(Stream::Out, json ? formatJson(report) : formatTable(report));
  return 0;
}

}  // namespace quillmar
