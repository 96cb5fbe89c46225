#include "status/status.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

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
#include "session/sent_records.h"

namespace quillmar {

struct StatusSources {
  std::string pendingText;
  std::vector<SentRecord> records;
  // The names of the lines that only records hold, one after another.
  std::string recordedNames;
  InboundIndex inbound, nonsecure;
};

namespace {

// The ordinary files of one directory listing (hidden names left out),
// found by name without regard to letter case.
struct NameIndex {
  std::string dir;                 // the listed directory, letter case resolved
  std::vector<std::string> names;  // byte order
  std::unordered_map<std::string, std::vector<std::string>> byFolded;
  // Flow files (".?lo" in any letter case), by folded base name.
  std::unordered_map<std::string, std::vector<FlowFile>> flows;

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

// Lists `dir` (letter case resolved) into `index`; a directory that
// cannot be listed, or does not exist, is a failure (errno tells why).
bool listNames(FileSystem& fs, const std::string& dir, NameIndex& index) {
  std::vector<DirEntry> entries;
  const std::optional<std::string> resolved = resolvePath(fs, dir);
  if (!resolved || !fs.listDirectory(*resolved, entries)) return false;
  index.dir = *resolved;
  for (const DirEntry& e : entries) {
    if (e.name.empty() || e.name[0] == '.' || e.kind != FileKind::Regular) {
      continue;
    }
    index.names.push_back(e.name);
  }
  std::sort(index.names.begin(), index.names.end());
  for (const std::string& n : index.names) {
    index.byFolded[foldCase(n)].push_back(n);
    if (isFlowFileName(n)) {
      index.flows[foldCase(std::string_view(n).substr(0, n.size() - 4))]
          .push_back({n, flavourOf(n[n.size() - 3])});
    }
  }
  return true;
}

bool listOnce(FileSystem& fs, const std::string& dir, NameIndex& index,
              StatusFailure& failure) {
  if (listNames(fs, dir, index)) return true;
  failure = {dir, reasonText(errno)};
  return false;
}

std::string baseOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}


// How many entries follow before the next header, or the end.
std::size_t entriesAhead(std::string_view rest) {
  std::size_t n = 0;
  while (!rest.empty() && !isHeaderLine(nextWholeLine(rest))) ++n;
  return n;
}

// One inbound directory as listed. The files the walk finds in it are
// looked at for their sizes in batches while the walk goes on, each file
// once, in the order the walk first found them (its place).
struct ListedInbound {
  InboundIndex& index;
  // The walk's: by id, whether the file was found before; how many files
  // were; those not yet handed over.
  std::vector<bool> seen;
  std::uint32_t found = 0;
  std::vector<std::uint32_t> waiting;
  // The side job's, until both have ended: the sizes of the files by
  // place, one batch after another, every batch but the last full.
  std::vector<std::vector<std::uint64_t>> sizes;
};

// A batch of ids of one inbound (0 or 1) whose sizes are to be looked at.
struct SizeBatch {
  int which = 0;
  std::vector<std::uint32_t> ids;
};

// The batches the walk hands to the job that looks at the sizes.
struct SizeQueue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<SizeBatch> batches;
  bool done = false;  // the walk has ended: no batch follows
};

// Until the sizes are known, an arrived file's size holds where to find
// it: its inbound (0 or 1) above its place; or kFoundBefore, and then its
// name is kept where the one of its first finding is.
constexpr std::uint64_t kFoundBefore = std::uint64_t{1} << 33;
std::uint64_t sizePlace(int inbound, std::uint32_t at) {
  return std::uint64_t{inbound == 0 ? 0u : 1u} << 32 | at;
}

// The sizes queried in one batch: enough names to keep a few threads
// busy, few enough that their answers take little memory.
constexpr std::size_t kSizeBatch = 16384;

// The places of names in the kept texts are 32 bits.
constexpr std::size_t kMaxPlace = 0xFFFFFFFFu;

// Lists the inbound `dir` (letter case resolved) into `index`; a directory
// that cannot be listed, or does not exist, is a failure (errno tells why).
bool listInbound(FileSystem& fs, const std::string& dir, InboundIndex& index) {
  const std::optional<std::string> resolved = resolvePath(fs, dir);
  return resolved && index.load(fs, *resolved);
}

// A request file read ahead of the walk: its lines' text, letter case
// folded, or why it could not be read.
struct ReadAhead {
  bool read = false;  // false: the walk reads it itself, if it must
  ReadStatus status = ReadStatus::Ok;
  int error = 0;
  std::string text;
};

void readRequestFile(FileSystem& fs, const std::string& path, ReadAhead& file) {
  std::string bytes;
  file.read = true;
  file.status = readWholeFileAt(fs, path, bytes);
  file.error = errno;
  if (file.status == ReadStatus::Ok) file.text = foldCase(textFromBytes(bytes));
}

class Collector {
 public:
  Collector(FileSystem& fs, StatusSources& sources, StatusReport& report,
            StatusFailure& failure)
      : fs_(fs),
        sources_(sources),
        report_(report),
        failure_(failure),
        inbound_{sources.inbound, {}},
        nonsecure_{sources.nonsecure, {}} {}

  // Walks the pending-request file's text in place, one request file's
  // lines in memory at a time, with the lines of binkd's hook records
  // that the file does not hold yet under their request files. The
  // entries are views into those texts and into the inbound's names,
  // which the report keeps.
  bool run(std::string_view pendingText, const std::vector<CounterEntry>& rows,
           const std::vector<SentRecord>& records) {
    // The inbounds keep only the names that a line can ask for.
    const bool nonsecure = !report_.nonsecureInboundDir.empty();
    const auto expect = [this, nonsecure](std::string_view line) {
      const std::string_view name = requestFileName(withoutLineEnd(line));
      inbound_.index.expect(name);
      if (nonsecure) nonsecure_.index.expect(name);
    };
    std::size_t headers = 0;
    bool first = true;
    for (std::string_view rest = pendingText; !rest.empty(); first = false) {
      const std::string_view line = nextWholeLine(rest);
      if (first || isHeaderLine(line)) ++headers;
      expect(line);
    }
    for (const SentRecord& record : records) {
      for (const std::string& line : record.lines) expect(line);
    }
    outbounds_.binkd = report_.binkdConfig.empty() ? nullptr : &report_.binkd;
    outbounds_.dirs = {primaryOutbound(report_.outboundDir, outbounds_.binkd)};
    // The outbound is listed and the request files it holds are read
    // while the inbounds are listed: the two jobs share no data, only read
    // the file system, and tell a failure by its errno alone. The failures
    // come out as one after the other would give them: the outbound's
    // first.
    const std::string* failedInbound = nullptr;
    int inboundError = 0, outboundError = 0;
    bool outboundListed = false;
    ahead_.reserve(headers);
    fs_.runTogether(
        [&] {
          outboundListed = listNames(fs_, report_.outboundDir, outbound_);
          if (!outboundListed) {
            outboundError = errno;
            return;
          }
          readAhead(pendingText);
        },
        [&] {
          if (!listInbound(fs_, report_.inboundDir, inbound_.index)) {
            failedInbound = &report_.inboundDir;
          } else if (nonsecure &&
                     !listInbound(fs_, report_.nonsecureInboundDir,
                                  nonsecure_.index)) {
            failedInbound = &report_.nonsecureInboundDir;
          }
          inboundError = errno;
        });
    if (!outboundListed) {
      failure_ = {report_.outboundDir, reasonText(outboundError)};
      return false;
    }
    if (failedInbound != nullptr) {
      failure_ = {*failedInbound, reasonText(inboundError)};
      return false;
    }
    // A name's rows all count down together; the smallest ends first.
    for (const CounterEntry& row : rows) {
      const auto [it, added] =
          counters_.emplace(foldCase(row.name), CounterMark{row.count});
      if (!added) it->second.smallest = std::min(it->second.smallest, row.count);
    }

    placeRecords(records, pendingText);
    report_.requestFiles.reserve(headers + recorded_.size());

    // The sizes of the arrived files are looked at by a side job while
    // the walk goes on: the walk hands them over in batches, and both only
    // read the inbounds' names. What the walk keeps is made on the calling
    // thread, where the texts read ahead are given back.
    bool walked = false;
    fs_.runTogether(
        [&] {
          // However the walk ends, the job learns that nothing follows.
          struct Finish {
            Collector& collector;
            ~Finish() { collector.endSizeBatches(); }
          } finish{*this};
          walked = walk(pendingText);
        },
        [this] { lookAtSizes(); });
    // What the request files read ahead took is given back.
    currentAhead_ = nullptr;
    ahead_ = std::vector<ReadAhead>();
    if (!walked) return false;
    placeSizes();
    groupByDomain();
    for (const CounterEntry& row : rows) {
      if (!counters_.at(foldCase(row.name)).pending) {
        report_.notPending.push_back(row);
      }
    }
    return true;
  }

 private:
  // The request files' blocks in the order of QUILLMAR.TMP, then those
  // that only records name.
  bool walk(std::string_view pendingText) {
    // The first line is the first header, whatever it begins with.
    std::string_view rest = pendingText;
    bool first = true;
    std::size_t block = 0;
    while (!rest.empty()) {
      const std::string_view line = nextWholeLine(rest);
      const bool header = first || isHeaderLine(line);
      const bool ok =
          header ? finishBlock() &&
                       startRequestFile(headerText(line), entriesAhead(rest),
                                        &ahead_[block++])
                 : addEntry(line, true);
      if (!ok) return false;
      first = false;
    }
    if (!finishBlock()) return false;
    // Request files that only records name follow, by name.
    for (const auto& [name, lines] : recorded_) {
      if (lines.inPendingFile || lines.lines.empty()) continue;
      if (!startRequestFile(name, 0) || !finishBlock()) {
        return false;
      }
    }
    return true;
  }

  // The lines records hold for one request file's block, each once and
  // without its line end: views into the records. Once QUILLMAR.TMP was
  // looked through, only those it does not hold under the block's header.
  struct RecordedLines {
    std::vector<std::string_view> lines;
    // Meanwhile: the positions of `lines` by text, and which of them
    // QUILLMAR.TMP holds.
    std::vector<std::uint32_t> order;
    std::vector<bool> held;
    bool inPendingFile = false;  // QUILLMAR.TMP has a block of it
    bool placed = false;         // shown in the first such block
  };

  // A header: "##" and the request file's name, as the OUT pass takes it.
  // Without binkd's table a header names a request file of the outbound
  // by its plain name; with it, a header may name one of any directory of
  // the domains' trees. A header that resolves to none names no file.
  bool startRequestFile(std::string name, std::size_t entryCount,
                        ReadAhead* ahead = nullptr) {
    // The text read ahead for the block before is needed no more.
    if (currentAhead_ != nullptr) currentAhead_->text = std::string();
    currentAhead_ = ahead;
    RequestFileStatus group;
    const auto recorded = recorded_.find(name);
    current_ = recorded == recorded_.end() || recorded->second.placed
                   ? nullptr
                   : &recorded->second;
    group.entries.reserve(entryCount + (current_ ? current_->lines.size() : 0));
    group.name = std::move(name);
    requestPath_.clear();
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
      const auto it = dir->flows.find(foldCase(baseOf(target->name)));
      if (it != dir->flows.end()) group.flowFiles = it->second;
      if (stored) requestPath_ = dir->dir + *stored;
    }
    report_.requestFiles.push_back(std::move(group));
    return true;
  }

  // Reads ahead, in the walk's order, one request file for each header of
  // QUILLMAR.TMP that names one the outbound's listing found, as the walk
  // finds it; a header of another directory of the trees is left to the
  // walk, which lists that directory first.
  void readAhead(std::string_view pendingText) {
    bool first = true;
    for (std::string_view rest = pendingText; !rest.empty(); first = false) {
      const std::string_view line = nextWholeLine(rest);
      if (!first && !isHeaderLine(line)) continue;
      ReadAhead& file = ahead_.emplace_back();
      const std::optional<HeaderTarget> target =
          resolveHeader(outbounds_, headerText(line));
      if (!target || !isPlainName(target->name) || !target->dir.key.empty()) {
        continue;
      }
      const std::optional<std::string> stored = outbound_.find(target->name);
      if (stored) readRequestFile(fs_, outbound_.dir + *stored, file);
    }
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
    std::vector<RequestFileStatus>& files = report_.requestFiles;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return rank(files[a]) < rank(files[b]);
    });
    // Each request file moves once, from order[i] to i, one cycle of
    // places at a time: a second list of them is never held.
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] == i) continue;
      RequestFileStatus held = std::move(files[i]);
      std::size_t to = i;
      while (order[to] != i) {
        const std::size_t from = order[to];
        files[to] = std::move(files[from]);
        order[to] = to;
        to = from;
      }
      files[to] = std::move(held);
      order[to] = to;
    }
  }

  // The header's request file name: the line after its "##".
  static std::string headerText(std::string_view header) {
    return std::string(headerName(header));
  }

  // The lines of binkd's hook records, by the header of their request
  // file, each once and only when QUILLMAR.TMP does not hold it under
  // that header (the same bytes, line ends not counted). A record whose
  // request file is in no directory of the outbound trees is left out
  // with a warning.
  void placeRecords(const std::vector<SentRecord>& records,
                    std::string_view pendingText) {
    for (const SentRecord& record : records) {
      std::string header;
      if (!recordHeader(record.requestPath, header)) {
        report_.warnings.push_back(report_.sentDir + record.fileName + ": " +
                                   record.requestPath +
                                   " is no request file of the outbound; "
                                   "left out");
        continue;
      }
      RecordedLines& block = recorded_[header];
      block.lines.reserve(block.lines.size() + record.lines.size());
      for (const std::string& line : record.lines) {
        // A line read back as a header would start another block.
        if (!isHeaderLine(line)) block.lines.push_back(withoutLineEnd(line));
      }
    }
    if (recorded_.empty()) return;
    for (auto& [name, block] : recorded_) keepFirstOfEach(block);
    // What QUILLMAR.TMP already holds under those headers.
    RecordedLines* block = nullptr;
    bool first = true;
    for (std::string_view rest = pendingText; !rest.empty(); first = false) {
      const std::string_view line = nextWholeLine(rest);
      if (first || isHeaderLine(line)) {
        const auto it = recorded_.find(headerText(line));
        block = it == recorded_.end() ? nullptr : &it->second;
        if (block != nullptr) block->inPendingFile = true;
      } else if (block != nullptr) {
        const std::string_view text = withoutLineEnd(line);
        const auto at =
            std::lower_bound(block->order.begin(), block->order.end(), text,
                             [block](std::uint32_t i, std::string_view t) {
                               return block->lines[i] < t;
                             });
        if (at != block->order.end() && block->lines[*at] == text) {
          block->held[*at] = true;
        }
      }
    }
    for (auto& [name, lines] : recorded_) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < lines.lines.size(); ++i) {
        if (!lines.held[i]) lines.lines[kept++] = lines.lines[i];
      }
      lines.lines.resize(kept);
      lines.lines.shrink_to_fit();
      lines.order = {};
      lines.held = {};
    }
  }

  // Leaves the first of equal lines in `block`, in their order, and sorts
  // their positions by text for the look-ups.
  static void keepFirstOfEach(RecordedLines& block) {
    std::vector<std::string_view>& lines = block.lines;
    std::vector<std::uint32_t>& order = block.order;
    const auto byText = [&lines](std::uint32_t a, std::uint32_t b) {
      return lines[a] < lines[b];
    };
    order.resize(lines.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), byText);
    std::vector<bool> first(lines.size(), false);
    for (std::size_t k = 0; k < order.size(); ++k) {
      first[order[k]] = k == 0 || lines[order[k]] != lines[order[k - 1]];
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (first[i]) lines[kept++] = lines[i];
    }
    lines.resize(kept);
    order.resize(kept);
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), byText);
    block.held.assign(kept, false);
  }

  // The header under which IN merges the record of `requestPath`: the
  // outbound's request files by their plain names; with binkd's table,
  // a zone or point directory of a domain's tree by its key. The path is
  // binkd's own, so it names such a directory as the table spells the
  // domain's tree; the configured outbound is also found as it resolves.
  bool recordHeader(const std::string& requestPath, std::string& header) {
    OutboundList candidates{outbounds_.binkd, {outbounds_.dirs.front()}};
    std::string dir, name;
    splitPath(requestPath, dir, name);
    dir = withSeparator(dir);
    static const std::vector<Domain> kNoDomains;
    for (const Domain& d :
         outbounds_.binkd ? outbounds_.binkd->domains : kNoDomains) {
      if (!d.aliasFor.empty() || dir.size() <= d.parentDir.size() + 1 ||
          dir.compare(0, d.parentDir.size(), d.parentDir) != 0) {
        continue;
      }
      // The zone directory, and a point directory in it.
      const std::string key =
          dir.substr(d.parentDir.size(), dir.size() - d.parentDir.size() - 1);
      const std::optional<HeaderTarget> target = resolveHeader(
          outbounds_, d.name + kSeparator + key + kSeparator + name);
      if (!target || target->dir.dir != dir) continue;
      // The default domain's default zone directory is the outbound.
      const bool outbound = findDomain(*outbounds_.binkd, "") == &d &&
                            equalsIgnoringCase(key, d.baseName);
      if (!outbound) candidates.dirs.push_back(target->dir);
      break;
    }
    return sentRecordHeader(fs_, candidates, requestPath, header);
  }

  // Ends the current block with the lines that only records hold for it.
  bool finishBlock() {
    if (current_ != nullptr) {
      RecordedLines& block = *current_;
      current_ = nullptr;
      block.placed = true;
      for (const std::string_view line : block.lines) {
        if (!addEntry(line, false)) return false;
      }
    }
    // What the block's files take is kept until the report is written.
    if (!report_.requestFiles.empty()) {
      report_.requestFiles.back().arrived.shrink_to_fit();
    }
    return true;
  }

  // A line of QUILLMAR.TMP (a view into its text) when `inPendingFile`,
  // else one that only a record holds.
  bool addEntry(std::string_view entry, bool inPendingFile) {
    RequestFileStatus& group = report_.requestFiles.back();
    const std::string_view line = withoutLineEnd(entry);
    const std::string_view name = requestFileName(line);
    StatusEntry e;
    e.inPendingFile = inPendingFile;
    std::size_t at = 0;
    if (name.empty()) {
      // A blank line: no place to name.
    } else if (inPendingFile) {
      at = static_cast<std::size_t>(name.data() - sources_.pendingText.data());
    } else {
      at = sources_.recordedNames.size();
      sources_.recordedNames += name;
      // The places are kept in 32 bits.
      if (sources_.recordedNames.size() > kMaxPlace) {
        failure_ = {report_.sentDir, reasonText(EFBIG)};
        return false;
      }
    }
    e.nameAt = static_cast<std::uint32_t>(at);
    e.nameSize = static_cast<std::uint32_t>(name.size());
    const auto row =
        counters_.empty() ? counters_.end() : counters_.find(foldCase(name));
    if (row != counters_.end()) {
      row->second.pending = true;
      e.hasCounter = true;
      e.count = row->second.smallest;
    }

    // The request file's arrivals stay far below 2^32: each takes bytes.
    e.firstArrived = static_cast<std::uint32_t>(group.arrived.size());
    if (name.find('.') == std::string_view::npos) {
      e.state = EntryState::Magic;
    } else {
      findArrived(name, group.arrived);
      const bool arrived = group.arrived.size() != e.firstArrived;
      bool listed = false;
      if (!arrived && !isListed(line, listed)) return false;
      e.state = arrived  ? EntryState::Arrived
                : listed ? EntryState::Queued
                         : EntryState::Sent;
    }
    group.entries.push_back(e);
    return true;
  }

  // Adds to `found` every ordinary inbound file that answers to `name`
  // ("*" and "?" as wildcards), in byte order, with its size. A name that
  // is a path stands for no file there.
  void findArrived(std::string_view name, std::vector<ArrivedFile>& found) {
    if (!isPlainName(name)) return;
    const std::size_t before = found.size();
    // The inbounds are already listed: the search reads nothing. A plain
    // name is taken from the first inbound that holds it.
    for (ListedInbound* inbound : {&inbound_, &nonsecure_}) {
      if (!inbound->index.loaded ||
          (found.size() != before && !hasWildcard(name))) {
        continue;
      }
      // A file of a session without a password answers only a node binkd
      // knows without one, as OUT has it.
      if (inbound == &nonsecure_ && !nonsecureAnswers()) continue;
      inbound->index.matches(name, positions_);
      const int which = inbound == &inbound_ ? 0 : 1;
      for (const std::uint32_t i : positions_) {
        if (i >= inbound->seen.size()) {
          inbound->seen.resize(std::max<std::size_t>(
              std::size_t{i} + 1, inbound->seen.size() * 2));
        }
        if (inbound->seen[i]) {
          found.push_back({inbound->index.name(i), kFoundBefore});
          continue;
        }
        inbound->seen[i] = true;
        found.push_back(
            {inbound->index.name(i), sizePlace(which, inbound->found++)});
        inbound->waiting.push_back(i);
        if (inbound->waiting.size() == kSizeBatch) handOver(which);
      }
    }
  }

  // Hands the ids waiting in inbound `which` to the job that looks at
  // their sizes.
  void handOver(int which) {
    ListedInbound& inbound = which == 0 ? inbound_ : nonsecure_;
    if (inbound.waiting.empty()) return;
    {
      const std::lock_guard<std::mutex> held(sizeQueue_.lock);
      sizeQueue_.batches.push_back({which, std::move(inbound.waiting)});
    }
    sizeQueue_.ready.notify_one();
    inbound.waiting = {};
    inbound.waiting.reserve(kSizeBatch);
  }

  // The walk has ended: what waits is handed over, and nothing follows.
  void endSizeBatches() {
    handOver(0);
    handOver(1);
    {
      const std::lock_guard<std::mutex> held(sizeQueue_.lock);
      sizeQueue_.done = true;
    }
    sizeQueue_.ready.notify_one();
  }

  // Looks at each batch the walk hands over, until the walk has ended,
  // each batch's names at once.
  void lookAtSizes() {
    std::vector<std::string_view> names;
    std::vector<EntryAnswer> answers;
    for (;;) {
      SizeBatch batch;
      {
        std::unique_lock<std::mutex> held(sizeQueue_.lock);
        sizeQueue_.ready.wait(held, [this] {
          return sizeQueue_.done || !sizeQueue_.batches.empty();
        });
        if (sizeQueue_.batches.empty()) return;
        batch = std::move(sizeQueue_.batches.front());
        sizeQueue_.batches.pop_front();
      }
      ListedInbound& inbound = batch.which == 0 ? inbound_ : nonsecure_;
      const InboundIndex& index = inbound.index;
      const std::size_t n = batch.ids.size();
      names.resize(n);
      answers.assign(n, EntryAnswer{});
      for (std::size_t i = 0; i < n; ++i) names[i] = index.name(batch.ids[i]);
      fs_.entryInfos(index.resolvedDir, names, answers);
      std::vector<std::uint64_t> sizes(n);
      for (std::size_t i = 0; i < n; ++i) {
        sizes[i] = sizeOf(index.resolvedDir, names[i], answers[i])
                       .value_or(ArrivedFile::kUnknownSize);
      }
      inbound.sizes.push_back(std::move(sizes));
    }
  }

  bool nonsecureAnswers() const {
    const std::optional<FullAddress>& a = report_.requestFiles.back().fullAddress;
    return a && !sessionPasswordSet(report_.binkd, a->zone, a->net, a->node,
                                    a->point);
  }

  // Gives every arrived file the size its look gave, once the walk and
  // the looks have ended.
  void placeSizes() {
    ListedInbound* inbounds[2] = {&inbound_, &nonsecure_};
    const auto foundBefore = [](const ArrivedFile& f) {
      return f.size == kFoundBefore;
    };
    // The files found more than once, by where their name is kept (the
    // same place for every finding), with their sizes.
    std::vector<std::pair<const char*, std::uint64_t>> again;
    for (const RequestFileStatus& group : report_.requestFiles) {
      for (const ArrivedFile& file : group.arrived) {
        if (foundBefore(file)) again.emplace_back(file.name.data(), 0);
      }
    }
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    const auto findAgain = [&again](const char* name) {
      const auto at = std::lower_bound(
          again.begin(), again.end(), name,
          [](const auto& entry, const char* n) { return entry.first < n; });
      return at != again.end() && at->first == name ? &*at : nullptr;
    };
    for (RequestFileStatus& group : report_.requestFiles) {
      for (ArrivedFile& file : group.arrived) {
        if (foundBefore(file)) continue;
        const std::size_t at = static_cast<std::uint32_t>(file.size);
        file.size = inbounds[file.size >> 32 & 1]
                        ->sizes[at / kSizeBatch][at % kSizeBatch];
        if (!again.empty()) {
          if (auto* entry = findAgain(file.name.data())) entry->second = file.size;
        }
      }
    }
    if (!again.empty()) {
      for (RequestFileStatus& group : report_.requestFiles) {
        for (ArrivedFile& file : group.arrived) {
          if (foundBefore(file)) file.size = findAgain(file.name.data())->second;
        }
      }
    }
    for (ListedInbound* inbound : inbounds) {
      inbound->seen = std::vector<bool>();
      inbound->sizes = std::vector<std::vector<std::uint64_t>>();
    }
  }

  // An ordinary file's size is the one its look gave; a link is opened to
  // learn the size of what it points to.
  std::optional<std::uint64_t> sizeOf(const std::string& dir,
                                      std::string_view name,
                                      const EntryAnswer& answer) {
    if (answer.known && answer.info.isRegular) return answer.info.size;
    const FileHandle f = fs_.open(dir + std::string(name), OpenMode::Read);
    if (f == kNoFile) return std::nullopt;
    std::uint64_t bytes = 0;
    const bool known = fs_.length(f, bytes);
    fs_.close(f);
    if (!known) return std::nullopt;
    return bytes;
  }

  // Sets `listed` when the current request file holds `requestLine` as
  // one of its lines (letter case ignored). A request file that is gone
  // lists nothing; one that is there but cannot be read is a failure.
  bool isListed(std::string_view requestLine, bool& listed) {
    listed = false;
    if (requestPath_.empty()) return true;
    if (linesPath_ != requestPath_) {
      lines_.clear();
      // The name as the listing found it, read ahead unless another
      // directory holds it.
      ReadAhead fresh;
      ReadAhead& file = currentAhead_ != nullptr && currentAhead_->read
                            ? *currentAhead_
                            : fresh;
      if (!file.read) readRequestFile(fs_, requestPath_, file);
      // The mailer may delete a request file it has just sent at any
      // moment: one that is gone since the listing lists nothing.
      if (file.status != ReadStatus::Ok &&
          !(file.status == ReadStatus::OpenFailed && file.error == ENOENT)) {
        failure_ = {requestPath_, reasonText(file.error)};
        return false;
      }
      linesText_ = std::move(file.text);
      file.text = std::string();
      for (std::string_view rest = linesText_; !rest.empty();) {
        lines_.push_back(withoutLineEnd(nextWholeLine(rest)));
      }
      std::sort(lines_.begin(), lines_.end());
      linesPath_ = requestPath_;
    }
    listed = std::binary_search(lines_.begin(), lines_.end(),
                                std::string_view(foldCase(requestLine)));
    return true;
  }

  // A name's counter rows: the smallest count, and whether the name is
  // pending.
  struct CounterMark {
    std::int32_t smallest = 0;
    bool pending = false;
  };

  FileSystem& fs_;
  StatusSources& sources_;
  StatusReport& report_;
  StatusFailure& failure_;
  NameIndex outbound_;
  ListedInbound inbound_;
  ListedInbound nonsecure_;
  OutboundList outbounds_;
  std::unordered_map<std::string, NameIndex> others_;
  std::unordered_map<std::string, CounterMark> counters_;
  // By header, in byte order: the blocks that records add to.
  std::map<std::string, RecordedLines> recorded_;
  RecordedLines* current_ = nullptr;  // those of the current block
  // One for each header of QUILLMAR.TMP, in order, until the walk is done;
  // the one of the current block.
  std::vector<ReadAhead> ahead_;
  ReadAhead* currentAhead_ = nullptr;
  SizeQueue sizeQueue_;
  // The path of the current block's request file as it stands; empty when
  // the outbound does not hold it.
  std::string requestPath_;
  // The lines of the request file last read (at `linesPath_`), letter
  // case folded: views into its folded text, in byte order.
  std::string linesPath_;
  std::string linesText_;
  std::vector<std::string_view> lines_;
  std::vector<std::uint32_t> positions_;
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

constexpr const char* kStatusUsage =
    "Usage: quillmar-status [--json | --directories]\n";
constexpr const char* kStatusHelp =
    "Shows what quillmar still waits for: every pending request of\n"
    "QUILLMAR.TMP and of binkd's hook records by request file, with its\n"
    "node, its state (arrived, magic, waiting to be sent, sent and no answer\n"
    "judged yet) and the tries left. Reads the files beside the quillmar\n"
    "executable and the inbound, outbound and SENTDIR directories; writes\n"
    "nothing.\n"
    "\n"
    "  --json         the same as a JSON document (see quillmar-status(1))\n"
    "  --directories  instead, the directories quillmar works in, one\n"
    "                 \"<kind>\\t<path>\" record each, every record ended by\n"
    "                 a NUL byte (see quillmar-status(1))\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "Exit codes: 0 everything was read, 1 a file or directory could not be\n"
    "read, 2 a bad option.\n";

}  // namespace

std::string_view entryName(const StatusReport& report, const StatusEntry& e) {
  const std::string& text = e.inPendingFile ? report.sources->pendingText
                                            : report.sources->recordedNames;
  return std::string_view(text).substr(e.nameAt, e.nameSize);
}

std::optional<int> triesLeft(const StatusEntry& e, int maxCounter) {
  if (maxCounter <= 0 || e.state == EntryState::Arrived ||
      e.state == EntryState::Magic) {
    return std::nullopt;
  }
  // Without a row the first request again adds one with MAXCOUNTER; a row
  // above 1 is lowered by one per request, one at 1 or below ends the
  // requests.
  if (!e.hasCounter) return maxCounter;
  return e.count <= 1 ? 0 : e.count - 1;
}

std::string triesText(const StatusEntry& e, int maxCounter) {
  if (e.state == EntryState::Arrived || e.state == EntryState::Magic) {
    return "-";
  }
  const std::optional<int> left = triesLeft(e, maxCounter);
  if (!left) return "endless";
  return *left == 0 ? "at end" : std::to_string(*left);
}

bool collectStatus(FileSystem& fs, const WorkingPaths& paths,
                   StatusReport& report, StatusFailure& failure,
                   const std::string& command) {
  report = StatusReport{};
  report.paths = paths;
  const auto sources = std::make_shared<StatusSources>();
  report.sources = sources;

  // The configuration through quillmar's own reader.
  Settings settings;
  if (!loadSettingsQuietly(fs, paths.configPath, settings, failure.path,
                           failure.reason, command)) {
    return false;
  }
  report.inboundDir = settings.inboundDir;
  report.binkdConfig = settings.binkdConfigPath;
  report.binkd = settings.binkd;
  report.nonsecureInboundDir = settings.nonsecureInboundDir;
  report.outboundDir = settings.outboundDir;
  report.maxCounter = settings.maxCounter;
  report.sentDir = settings.sentDir;

  std::string counterText;
  std::string& pendingText = sources->pendingText;
  bool counterMissing = false, pendingMissing = false;
  if (!readWorkingFile(fs, paths.counterPath, counterText, counterMissing,
                       failure) ||
      !readWorkingFile(fs, paths.pendingPath, pendingText, pendingMissing,
                       failure)) {
    return false;
  }
  if (pendingText.size() > kMaxPlace) {
    failure = {paths.pendingPath, reasonText(EFBIG)};
    return false;
  }
  std::vector<SentRecord>& records = sources->records;
  if (!readSentRecords(fs, report.sentDir, records, failure.path)) {
    failure.reason = reasonText(errno);
    return false;
  }
  const std::vector<CounterEntry> rows = parseCounterText(counterText);
  const bool recordedLines =
      std::any_of(records.begin(), records.end(),
                  [](const SentRecord& r) { return !r.lines.empty(); });
  if (pendingText.empty() && !recordedLines) {
    report.notPending = rows;
    return true;
  }
  report.pending = true;
  if (!Collector(fs, *sources, report, failure)
           .run(pendingText, rows, records)) {
    return false;
  }
  // Every record was left out, and QUILLMAR.TMP holds nothing.
  report.pending = !report.requestFiles.empty();
  return true;
}

bool collectDirectories(FileSystem& fs, const WorkingPaths& paths,
                        std::vector<WorkDirectory>& dirs,
                        StatusFailure& failure, const std::string& command) {
  dirs.clear();
  Settings set;
  if (!loadSettingsQuietly(fs, paths.configPath, set, failure.path,
                           failure.reason, command)) {
    return false;
  }
  OutboundList outbounds;
  if (!listOutbounds(fs, set.outboundDir,
                     set.binkdConfigPath.empty() ? nullptr : &set.binkd,
                     outbounds, failure.path)) {
    failure.reason = reasonText(errno);
    return false;
  }
  for (const OutboundDir& d : outbounds.dirs) dirs.push_back({"outbound", d.dir});
  dirs.push_back({"inbound", set.inboundDir});
  if (!set.nonsecureInboundDir.empty()) {
    dirs.push_back({"inbound-nonsecure", set.nonsecureInboundDir});
  }
  if (set.transferMode != TransferMode::None) {
    dirs.push_back({"transfer", set.transferDir});
  }
  if (!set.sentDir.empty()) dirs.push_back({"sent", set.sentDir});
  return true;
}

std::string formatDirectories(const std::vector<WorkDirectory>& dirs) {
  std::string out;
  for (const WorkDirectory& d : dirs) {
    out += d.kind;
    out += '\t';
    out += d.path;
    out += '\0';
  }
  return out;
}

int runStatus(const std::vector<std::string>& arguments, FileSystem& fs,
              const std::string& executablePath, StreamSink& streams,
              StreamSink& records) {
  bool json = false, directories = false, help = false, version = false;
  std::string command = "quillmar-status";
  for (const std::string& a : arguments) {
    if (a == "--json") {
      json = true;
    } else if (a == "--directories") {
      directories = true;
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else {
      streams.write(Stream::Err, "quillmar-status: unknown option: " +
                                     terminalSafe(a) + "\n" + kStatusUsage);
      return 2;
    }
    command += " " + a;
  }
  if (json && directories) {
    streams.write(Stream::Err,
                  std::string("quillmar-status: --json and --directories "
                              "exclude each other\n") +
                      kStatusUsage);
    return 2;
  }
  if (help) {
    streams.write(Stream::Out, std::string(kStatusUsage) + kStatusHelp);
    return 0;
  }
  if (version) {
    streams.write(Stream::Out,
                  std::string("quillmar-status ") + kReleaseVersion + "\n");
    return 0;
  }

  StatusReport report;
  StatusFailure failure;
  std::vector<WorkDirectory> dirs;
  const WorkingPaths paths = workingPaths(executablePath);
  if (directories ? !collectDirectories(fs, paths, dirs, failure, command)
                  : !collectStatus(fs, paths, report, failure, command)) {
    streams.write(Stream::Err, terminalSafe("quillmar-status: " + failure.path +
                                            ": " + failure.reason) +
                                   "\n");
    return 1;
  }
  if (directories) {
    records.write(Stream::Out, formatDirectories(dirs));
    return 0;
  }
  for (const std::string& warning : report.warnings) {
    streams.write(Stream::Err,
                  terminalSafe("quillmar-status: warning: " + warning) + "\n");
  }
  const TextSink out = [&streams](std::string_view part) {
    if (!part.empty()) streams.write(Stream::Out, part);
  };
  if (json) {
    writeJson(report, out);
  } else {
    writeTable(report, out);
  }
  return 0;
}

}  // namespace quillmar
