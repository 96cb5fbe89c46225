/*
 * Moves the lines of binkd's sent records into the pending-request file. Records, outbound trees
 * and pending blocks are all read first, the lines are added in memory, the file is written once,
 * and the merged records are deleted last. That order keeps a record on disk until its lines are
 * stored: a failure up to the write deletes nothing.
 */
#include "session/sent_takeover.h"

#include <cerrno>
#include <string>
#include <vector>

#include "bso/outbound_tree.h"
#include "bso/request_line.h"
#include "console/text_format.h"
#include "platform/console.h"
#include "session/pending_list.h"
#include "session/pending_record.h"
#include "session/sent_records.h"
#include "session/session.h"

namespace quillmar {

Result takeOverSentRecords(Session& s) {
  const Settings& set = s.settings;
  if (set.sentDir.empty()) return Result::Ok;
  std::vector<SentRecord> records;
  std::string failedPath;
  if (!readSentRecords(s.fs, set.sentDir, records, failedPath)) {
    return stepFailed(s, format("Unable to read the sent request files (%s)",
                                {failedPath}),
                      failedPath, errno);
  }
  if (records.empty()) return Result::Ok;
  // A record names its request file by path: the trees tell its header.
  OutboundList trees;
  if (!listOutbounds(s.fs, set.outboundDir,
                     set.binkdConfigPath.empty() ? nullptr : &set.binkd, trees,
                     failedPath)) {
    return stepFailed(s, format("Unable to read the outbound (%s)", {failedPath}),
                      failedPath, errno);
  }
  std::vector<PendingBlock> blocks;
  if (!readPendingFile(s.fs, s.paths.pendingPath, blocks)) {
    return stepFailed(s, "Unable to open the temporary file",
                      s.paths.pendingPath, errno);
  }
  std::vector<std::string> taken;
  for (const SentRecord& record : records) {
    std::string header;
    if (!sentRecordHeader(s.fs, trees, record.requestPath, header)) {
      warnRecordLeft(s, record);
      continue;
    }
    std::vector<std::string> lines;
    for (const std::string& line : record.lines) {
      const std::string_view content = withoutLineEnd(line);
      // Blank lines are dropped, and so is a line that reads as a header, since it would start
      // another block when the file is read back: "FILE.ZIP", "" and "##X" leave "FILE.ZIP" alone.
      if (!content.empty() && !isHeaderLine(content)) lines.emplace_back(content);
    }
    addPendingEntries(blocks, header, lines);
    // Counts as taken even when the filter left no line, so an empty record is removed as well.
    taken.push_back(record.fileName);
  }
  if (taken.empty()) return Result::Ok;
  if (!writePendingFile(s.fs, s.paths.pendingPath, blocks)) {
    return stepFailed(s, "Unable to open the temporary file",
                      s.paths.pendingPath, errno);
  }
  // Should the run stop just before this, merging the same records again adds nothing, as the
  // block already holds their lines.
  return removeTakenRecords(s, taken);
}

void warnRecordLeft(Session& s, const SentRecord& record) {
  const std::string text =
      printableName(s.settings.sentDir + record.fileName + ": " +
                    record.requestPath) +
      " is no request file of the outbound; the record is left as it is";
  s.console.write(Stream::Err, "quillmar: warning: " + text + "\n");
  SessionLog::writeIfOpen(s, "##WARNING: " + text + "\n");
}

Result removeTakenRecords(Session& s, const std::vector<std::string>& names) {
  bool removed = true;
  for (const std::string& name : names) {
    const std::string path = s.settings.sentDir + name;
    // A record already gone counts as removed; another failure is reported and the loop goes on,
    // so one stuck record does not keep the rest.
    if (s.fs.remove(path) || errno == ENOENT) continue;
    stepFailed(s, format("Unable to remove the merged record %s", {path}), path,
               errno);
    removed = false;
  }
  if (!names.empty() && removed) s.fs.syncDirectory(s.settings.sentDir);
  return removed ? Result::Ok : Result::Failed;
}

}  // namespace quillmar
