#include "inpass/in_pass.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bso/busy_flag.h"
#include "bso/outbound_tree.h"
#include "bso/request_line.h"
#include "config/config_check.h"
#include "console/screen.h"
#include "console/text_format.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "session/counter_file.h"
#include "session/info_screen.h"
#include "session/pending_list.h"
#include "session/sent_records.h"
#include "session/sent_takeover.h"
#include "session/session.h"

namespace quillmar {
namespace {

// The pending-request file cannot be written or read back. The log gets
// the message too, so it never shows a normal-looking block for a failed
// run.
Result pendingFileFailed(Session& s, int error) {
  s.console.write(Stream::Err, "\nUnable to open the temporary file\n");
  explainFailure(s, s.paths.pendingPath, reasonText(error));
  SessionLog::error(s, "##ERROR!!: Unable to open the temporary file\n");
  return Result::Failed;
}

// Reports a request file (or the outbound directory, when it cannot be
// searched) that cannot be read.
Result requestFileFailed(Session& s, const std::string& path,
                         const std::string& reasonPath,
                         std::string_view reason) {
  s.console.write(Stream::Err,
                  format("\nUnable to open the requestfile (%s)\n", {path}));
  explainFailure(s, reasonPath, reason);
  SessionLog::error(
      s, format("##ERROR!!: Unable to open requestfile :%s\n", {path}));
  return Result::Failed;
}

void showCurrentRequestFile(Session& s) {
  Console& c = s.console;
  c.setForeground(White);
  c.setBackground(Blue);
  c.moveTo(2, 6);
  c.print("Outbound Requestfile:\n");
  showRequestFile(s, true);
}

// Reads the pending-request file as text. Failed (reported) when it
// cannot be opened or read; a file that is not there reads as empty.
Result readPendingText(Session& s, std::string& text) {
  const ReadStatus status = readTextFile(s.fs, s.paths.pendingPath, text);
  const int error = errno;
  if (status == ReadStatus::OpenFailed) {
    if (error == ENOENT) {
      text.clear();
      return Result::Ok;
    }
    return pendingFileFailed(s, error);
  }
  if (status == ReadStatus::ReadFailed) {
    if (SessionLog::error(
            s, "##ERROR!!: Error while reading the temporaryfile\n") !=
        Result::Ok) {
      return Result::Failed;
    }
    s.console.write(Stream::Err, "\nError while reading the temporaryfile\n");
    explainFailure(s, s.paths.pendingPath, reasonText(error));
    return Result::Failed;
  }
  return Result::Ok;
}

// The entries kept from before for one request file: its block of the
// old pending-request file and what binkd's hook recorded of it as sent.
struct KeptBlock {
  std::string header;                // as the old file or the record names it
  std::vector<std::string> entries;  // whole lines
  bool taken = false;                // placed in the new file
  // The request file's name in the directory its header names (when it
  // names one of the list).
  std::string name;
};

struct KeptEntries {
  std::vector<KeptBlock> blocks;  // in the order first met
  std::unordered_map<std::string, std::size_t> byHeader;
  // The records merged, removed once the new file is written.
  std::vector<std::string> records;

  KeptBlock& block(const std::string& header) {
    const auto [at, added] = byHeader.try_emplace(header, blocks.size());
    if (added) blocks.push_back({header, {}, false});
    return blocks[at->second];
  }
};

void warn(Session& s, const std::string& text) {
  s.console.write(Stream::Err, warningLine(text));
  SessionLog::writeIfOpen(s, "##WARNING: " + text + "\n");
}

// What the pending-request file of the run before holds, and the request
// files binkd sent since: every request is still owed a judgement by OUT
// and stays, whatever the mailer did with its request file meanwhile.
Result collectKeptEntries(Session& s, KeptEntries& kept) {
  std::string text;
  if (readPendingText(s, text) != Result::Ok) return Result::Failed;
  for (PendingBlock& block : pendingBlocks(text)) {
    std::vector<std::string>& entries =
        kept.block(block.requestFileName).entries;
    for (std::string& entry : block.entries)
      entries.push_back(std::move(entry));
  }
  std::vector<SentRecord> records;
  std::string failedPath;
  if (!readSentRecords(s.fs, s.settings.sentDir, records, failedPath)) {
    const int error = errno;
    return requestFileFailed(s, failedPath, failedPath, reasonText(error));
  }
  for (SentRecord& record : records) {
    std::string header;
    if (!sentRecordHeader(s.fs, s.outbounds, record.requestPath, header)) {
      warnRecordLeft(s, record);
      continue;
    }
    std::vector<std::string>& entries = kept.block(header).entries;
    for (std::string& line : record.lines) entries.push_back(std::move(line));
    kept.records.push_back(std::move(record.fileName));
  }
  return Result::Ok;
}

// One block of the new file: a request file of the directory, or a kept
// block whose request file is gone.
struct BlockSource {
  std::string name;             // the request file's name in the directory
  std::size_t requestFile = 0;  // its place in the listing, when it exists
  bool exists = false;
  std::vector<std::size_t> kept;  // kept blocks that go with it
};

// Collects the block of every request file of one directory into
// `pending`, in byte order of their names, each followed by its kept
// entries (a kept block whose header differs only in letter case goes
// with the request file a search finds for it); a kept block of the
// directory whose request file is gone takes its place by name.
Result collectDirectory(Session& s, const OutboundDir& dir,
                        std::string& pending, KeptEntries& kept,
                        const std::vector<std::size_t>& ofDirectory) {
  const std::string pattern = dir.dir + "*.req";
  std::vector<std::string> names;
  if (!searchDirectory(s.fs, pattern, SearchKind::OrdinaryFiles, names)) {
    // Not one request file can be read: no pending names must be taken
    // from an outbound directory that could not be searched.
    const int error = errno;
    return requestFileFailed(s, pattern, dir.dir, reasonText(error));
  }
  // A flag a killed run of ours left would keep the mailer from its node
  // until an OUT came by: it goes now, with a note. A directory whose
  // flags cannot be listed was reported above, or is left to OUT.
  BusyFlagListing flags(dir.dir);
  if (loadBusyFlags(s.fs, flags)) {
    for (const RemovedFlag& removed : flags.removed) {
      const std::string note = removedFlagNote(removed);
      s.console.write(Stream::Err, "quillmar: " + note + "\n");
      SessionLog::writeIfOpen(s, "##NOTE: " + note + "\n");
    }
  }

  std::vector<BlockSource> sources;
  sources.reserve(names.size());
  std::unordered_map<std::string, std::vector<std::size_t>> byFolded;
  std::unordered_map<std::string, std::size_t> goneByFolded;
  for (std::size_t n = 0; n < names.size(); ++n) {
    sources.push_back({names[n], n, true, {}});
    byFolded[foldCase(names[n])].push_back(n);
  }
  for (const std::size_t k : ofDirectory) {
    KeptBlock& block = kept.blocks[k];
    block.taken = true;
    const std::string& targetName = block.name;
    const std::string folded = foldCase(targetName);
    const auto same = byFolded.find(folded);
    if (same == byFolded.end()) {
      // Kept blocks of one gone request file, named in other letter
      // cases, become one block.
      const auto [gone, added] =
          goneByFolded.try_emplace(folded, sources.size());
      if (added) {
        sources.push_back({targetName, 0, false, {k}});
      } else {
        sources[gone->second].kept.push_back(k);
      }
      continue;
    }
    // The exact name first, else the first in byte order.
    std::size_t pick = same->second.front();
    for (std::size_t n : same->second) {
      if (names[n] == targetName) pick = n;
    }
    sources[pick].kept.push_back(k);
  }
  // Gone request files join the listing by name; the listing is in byte
  // order already.
  std::stable_sort(sources.begin(), sources.end(),
                   [](const BlockSource& a, const BlockSource& b) {
                     return a.name < b.name;
                   });

  std::vector<std::string> carried;
  for (const BlockSource& source : sources) {
    carried.clear();
    for (std::size_t k : source.kept) {
      const std::vector<std::string>& e = kept.blocks[k].entries;
      carried.insert(carried.end(), e.begin(), e.end());
    }
    if (!source.exists) {
      appendRequestBlock(pending, kept.blocks[source.kept.front()].header, "",
                         carried);
      continue;
    }
    const std::string& name = source.name;
    s.currentRequestFile = dir.dir + name;
    SessionLog::progress(
        s, format("Reading Requestfile :%s\n", {s.currentRequestFile}));
    showCurrentRequestFile(s);

    // A name holding a line end or a Ctrl-Z cannot stand on a header line
    // of the pending-request file: it would split the line or end the
    // file there for the OUT pass. It is refused like an unreadable file.
    if (name.find_first_of("\n\r\x1a") != std::string::npos) {
      return requestFileFailed(s, s.currentRequestFile, s.currentRequestFile,
                               "a line end or Ctrl-Z in the name");
    }
    std::string text;
    if (readTextFile(s.fs, s.currentRequestFile, text) != ReadStatus::Ok) {
      const int error = errno;
      // The mailer sent it and deleted it since the listing: what the
      // request file held was recorded by an earlier run or is recorded
      // by the hook; its kept entries stay.
      if (error != ENOENT) {
        return requestFileFailed(s, s.currentRequestFile, s.currentRequestFile,
                                 reasonText(error));
      }
      text.clear();
    }
    appendRequestBlock(pending, headerName(dir, name), text, carried);
  }
  return Result::Ok;
}

// Collects the block of every request file into `pending`, directory by
// directory in the order of the outbound list, with the kept entries of
// each; kept blocks that name no directory of the list follow in their
// old order. Nothing is written here: a failure midway must leave the old
// pending-request file.
Result collectRequestFiles(Session& s, std::string& pending,
                           KeptEntries& kept) {
  // Each kept block goes with the directory its header names, found once.
  std::unordered_map<std::string, std::vector<std::size_t>> byDirectory;
  for (std::size_t k = 0; k < kept.blocks.size(); ++k) {
    std::optional<HeaderTarget> target =
        resolveHeader(s.outbounds, kept.blocks[k].header);
    if (!target) continue;
    kept.blocks[k].name = std::move(target->name);
    byDirectory[target->dir.dir].push_back(k);
  }
  const std::vector<std::size_t> none;
  for (const OutboundDir& dir : s.outbounds.dirs) {
    const auto of = byDirectory.find(dir.dir);
    if (collectDirectory(s, dir, pending, kept,
                         of == byDirectory.end() ? none : of->second) !=
        Result::Ok) {
      return Result::Failed;
    }
  }
  for (KeptBlock& block : kept.blocks) {
    if (block.taken) continue;
    appendRequestBlock(pending, block.header, "", block.entries);
  }
  return Result::Ok;
}

Result listRequestDirectories(Session& s) {
  const Settings& set = s.settings;
  std::string failedDir;
  if (!listOutbounds(s.fs, set.outboundDir,
                     set.binkdConfigPath.empty() ? nullptr : &set.binkd,
                     s.outbounds, failedDir)) {
    const int error = errno;
    return requestFileFailed(s, failedDir, failedDir, reasonText(error));
  }
  for (const std::string& link : s.outbounds.untrustedLinks) {
    warn(s, untrustedLinkText(link));
  }
  return Result::Ok;
}

// The names a counter row may carry to stay: the file name of every
// request line, and every header line whole.
std::vector<std::string> pendingNames(std::string_view text) {
  std::vector<std::string> names;
  for (const std::string& line : wholeLines(text)) {
    const std::string_view content = withoutLineEnd(line);
    names.emplace_back(isHeaderLine(content) ? content
                                             : requestFileName(content));
  }
  return names;
}

// `pending` is the text just written.
Result cleanCounters(Session& s, std::string_view pending) {
  const int cleaned = s.counters.clean(pendingNames(pending));
  for (int i = 0; i < cleaned; ++i) {
    SessionLog::progress(s, "Counterfile cleaned...\n");
  }

  if (saveCounters(s) != Result::Ok) {
    s.console.write(Stream::Err, "Unable to create new counterfile");
    SessionLog::error(s, "##ERROR!!: Unable to create new counterfile :\n");
    return Result::Failed;
  }
  return Result::Ok;
}

}  // namespace

Result runInPass(Session& s) {
  showStatus(s.console, "IN-Linking processing...");
  if (checkCountersReadable(s) != Result::Ok) return Result::Failed;
  if (SessionLog::beginPass(s, PassLabel::In) != Result::Ok) {
    return Result::Failed;
  }
  if (listRequestDirectories(s) != Result::Ok) return Result::Failed;
  KeptEntries kept;
  if (collectKeptEntries(s, kept) != Result::Ok) return Result::Failed;
  std::string pending;
  if (collectRequestFiles(s, pending, kept) != Result::Ok) {
    return Result::Failed;
  }
  // Written whole or not at all; a working file that is a symbolic link
  // is replaced at its target.
  if (!replacePendingFile(s.fs, s.paths.pendingPath, pending)) {
    const int error = errno;
    return pendingFileFailed(s, error);
  }
  // The records of binkd's hook are in the pending-request file now.
  const bool recordsRemoved = removeTakenRecords(s, kept.records) == Result::Ok;

  if (s.settings.autoReorg && cleanCounters(s, pending) != Result::Ok) {
    return Result::Failed;
  }
  s.console.setBackground(Black);
  return recordsRemoved ? Result::Ok : Result::Failed;
}

}  // namespace quillmar
