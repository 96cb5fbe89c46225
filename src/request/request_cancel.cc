// quillmar-request --cancel: a request withdrawn from everywhere it is
// kept, so neither binkd nor quillmar OUT asks for it again.
#include <algorithm>
#include <cerrno>
#include <optional>

#include "bso/request_file.h"
#include "bso/request_line.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "platform/text_file.h"
#include "request/request_job.h"
#include "session/counter_file.h"
#include "session/pending_record.h"
#include "session/sent_records.h"
#include "session/session.h"

namespace quillmar {
namespace {

// Which of `names` the file names of `lines` are, marked in `found`.
void markFound(const std::vector<std::string>& names,
               const std::vector<std::string>& lines,
               std::vector<bool>& found) {
  // There is no early exit, so names given twice in different letter case are both marked by one
  // line. Marks are only ever set, so the results of one place after another add up in the same
  // vector.
  for (const std::string& line : lines) {
    const std::string_view name = requestFileName(withoutLineEnd(line));
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (equalsIgnoringCase(name, names[i])) found[i] = true;
    }
  }
}

// Compares the file name alone, so a.zip also takes the line "A.ZIP !pw" with its password.
bool isNamed(const std::vector<std::string>& names, std::string_view line) {
  const std::string_view name = requestFileName(withoutLineEnd(line));
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return equalsIgnoringCase(name, n);
  });
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The names out of the records binkd's hook left for the request file of
// `header`; a record left without a line goes. How many lines went is
// added to `lines`; 0, or 1 (reported).
int withdrawFromSentRecords(RequestJob& job, const std::string& header,
                            const std::vector<std::string>& names,
                            std::vector<bool>& found, std::size_t& lines) {
  Session& session = job.session;
  const std::string& sentDir = session.settings.sentDir;
  // Without a directory for the hook's records there is nothing to search, which counts as
  // success.
  if (sentDir.empty()) return 0;
  std::vector<SentRecord> records;
  std::string failedPath;
  if (!readSentRecords(session.fs, sentDir, records, failedPath)) {
    return reportFailure(job.streams, failedPath, reasonText(errno));
  }
  if (records.empty()) return 0;
  // A null configuration leaves the outbound directory alone to build the list from.
  const BinkdConfig* binkd = session.settings.binkdConfigPath.empty()
                                 ? nullptr
                                 : &session.settings.binkd;
  OutboundList list;
  if (!listOutbounds(session.fs, session.settings.outboundDir, binkd, list,
                     failedPath)) {
    return reportFailure(job.streams, failedPath, reasonText(errno));
  }
  for (SentRecord& record : records) {
    std::string recordHeader;
    // A record keeps the path of its request file, so the path is turned into a header first and
    // compared in that form. A record whose path yields no header is passed over, not reported.
    if (!sentRecordHeader(session.fs, list, record.requestPath, recordHeader) ||
        !equalsIgnoringCase(recordHeader, header)) {
      continue;
    }
    std::vector<std::string> gone;
    // The predicate also keeps a copy of each line it drops, since the erased lines are needed
    // below for marking and counting.
    std::erase_if(record.lines, [&](const std::string& line) {
      if (!isNamed(names, line)) return false;
      gone.push_back(line);
      return true;
    });
    if (gone.empty()) continue;
    // Names are marked only after the rewrite succeeds, so nothing is told as withdrawn that still
    // stands in the record.
    if (!rewriteSentRecord(session.fs, sentDir, record)) {
      return reportFailure(job.streams, sentDir + record.fileName,
                           reasonText(errno));
    }
    markFound(names, gone, found);
    lines += gone.size();
  }
  return 0;
}

// The counters of the names that no other request file's entry in
// `blocks` still needs. How many rows went is stored in `rows`; 0, or 1
// (reported).
int withdrawCounters(RequestJob& job, const std::vector<PendingBlock>& blocks,
                     const std::vector<std::string>& names,
                     std::vector<bool>& found, std::size_t& rows) {
  Session& session = job.session;
  loadCounters(session);
  CounterTable& table = session.counters;
  if (table.unreadable) {
    return reportFailure(job.streams, session.paths.counterPath,
                         reasonText(table.readError));
  }
  rows = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A counter belongs to a file name, not to a node: another node's
    // request for the same name keeps it.
    if (holdsFileName(blocks, names[i])) continue;
    bool listed = false;
    for (const CounterEntry& row : table.rows) {
      // A row that stands at zero is not counted as something withdrawn.
      if (row.count > 0 && equalsIgnoringCase(row.name, names[i])) {
        listed = true;
        ++rows;
      }
    }
    if (!listed) continue;
    table.reset(names[i]);
    found[i] = true;
  }
  if (rows == 0) return 0;
  if (!replaceTextFile(session.fs, session.paths.counterPath,
                       formatCounterText(table.rows))) {
    return reportFailure(job.streams, session.paths.counterPath,
                         reasonText(errno));
  }
  return 0;
}

}  // namespace

// The steps run in a fixed order: request file, pending-request file, hook's records, counters. A
// failing step ends the run at once; what earlier steps withdrew stays withdrawn, and the summary
// line is not written.
int cancelRequest(RequestJob& job, const std::vector<std::string>& names) {
  Session& session = job.session;
  FileSystem& fs = session.fs;
  const RequestPlace& place = job.place;
  // Runs parallel to `names`: found[i] turns true once names[i] was withdrawn from at least one
  // place.
  std::vector<bool> found(names.size(), false);
  std::vector<std::string> said;

  // The node's directories as they stand. Without its directory the node
  // has no request file, and no flag to take.
  const std::optional<std::string> zoneFound =
      resolvePath(fs, place.zoneDir.dir);
  const std::optional<std::string> dirFound = resolvePath(fs, place.dir.dir);
  if (!zoneFound || !dirFound) {
    return reportFailure(job.streams, place.dir.dir, reasonText(errno));
  }
  const std::string zoneDir = withSeparator(*zoneFound);
  const std::string dir = withSeparator(*dirFound);
  std::string requestName = place.requestName;
  // The separator at the end is cut off for the look-up. When the directory is missing, only the
  // request file is skipped: the other places may still hold the names and are searched below.
  if (fs.kind(dir.substr(0, dir.size() - 1)) == FileKind::Directory) {
    // Must come before the flag is taken, because the flag itself is a file made in this
    // directory.
    if (refuseLinkedDirectory(job) != 0) return 1;
    if (takeNodeFlag(job, dir, "nothing withdrawn") != 0) return 1;
    std::vector<std::string> existing;
    if (!searchDirectory(fs, dir + place.requestName, SearchKind::OrdinaryFiles,
                         existing)) {
      return reportFailure(job.streams, dir, reasonText(errno));
    }
    // An existing 139C03E7.REQ is used under its own spelling; the standard name serves when no
    // file is there. The header below is built from the same name.
    requestName =
        pickName(existing, place.requestName).value_or(place.requestName);
    const std::string requestPath = dir + requestName;
    std::vector<std::string> removed;
    bool fileRemoved = false;
    if (!withdrawRequestLines(fs, requestPath, names, removed, fileRemoved)) {
      return reportFailure(job.streams, requestPath, reasonText(errno));
    }
    if (!removed.empty()) {
      markFound(names, removed, found);
      said.push_back(requestPath + " (" +
                     counted(removed.size(), "line", "lines") +
                     (fileRemoved ? ", file removed)" : ")"));
    }
  }

  const std::string header = requestHeader(place, zoneDir, dir, requestName);
  std::vector<PendingBlock> blocks;
  const std::string& pendingPath = session.paths.pendingPath;
  if (!readPendingFile(fs, pendingPath, blocks)) {
    return reportFailure(job.streams, pendingPath, reasonText(errno));
  }
  // Matching by file name lets A.ZIP take out "A.ZIP !pw", where a failed placing takes back whole
  // lines only. `blocks` is changed in memory here, and the file is written only if an entry went.
  const std::vector<std::string> entries =
      removePendingEntries(blocks, header, names, EntryMatch::FileName);
  if (!entries.empty()) {
    if (!writePendingFile(fs, pendingPath, blocks)) {
      return reportFailure(job.streams, pendingPath, reasonText(errno));
    }
    markFound(names, entries, found);
    said.push_back(pendingPath + " (" +
                   counted(entries.size(), "entry", "entries") + ")");
  }

  // IN would merge the hook's records back into the pending-request file.
  std::size_t recordLines = 0;
  if (withdrawFromSentRecords(job, header, names, found, recordLines) != 0) {
    return 1;
  }
  if (recordLines > 0) {
    said.push_back("the hook's records in " + session.settings.sentDir + " (" +
                   counted(recordLines, "line", "lines") + ")");
  }

  std::size_t counterRows = 0;
  // Has to follow the removal from `blocks` above, which decides whether a counter is still
  // needed.
  if (withdrawCounters(job, blocks, names, found, counterRows) != 0) return 1;
  if (counterRows > 0) {
    said.push_back(session.paths.counterPath + " (" +
                   counted(counterRows, "counter", "counters") + ")");
  }

  std::string withdrawn, missing;
  // Each name goes into one of two lists, in the order and spelling the user gave.
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string& list = found[i] ? withdrawn : missing;
    list += (list.empty() ? "" : ", ") + names[i];
  }
  if (!withdrawn.empty()) {
    std::string line = job.address + ": " + withdrawn + " withdrawn from ";
    for (std::size_t i = 0; i < said.size(); ++i)
      line += (i > 0 ? ", " : "") + said[i];
    job.streams.write(Stream::Out, terminalSafe(line) + "\n");
  }
  // One missing name is enough for exit code 1, even when others were withdrawn: a.zip found and
  // NOPE.ZIP not gives a line on each stream and 1.
  if (missing.empty()) return 0;
  job.streams.write(
      Stream::Err,
      terminalSafe("quillmar-request: " + job.address +
                   ": not requested, nothing withdrawn: " + missing) +
          "\n");
  return 1;
}

}  // namespace quillmar
