// quillmar-request: a request placed in the node's request file, recorded
// first in the pending-request file, and the node's flow file.
#include <cerrno>
#include <optional>
#include <unordered_map>

#include "bso/flow_file.h"
#include "bso/request_file.h"
#include "bso/request_line.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "platform/text_file.h"
#include "request/request_job.h"
#include "session/pending_record.h"
#include "session/session.h"

namespace quillmar {
namespace {

// Creates `dir` (ending with the separator) when nothing answers to it,
// letter case of existing names ignored. Stores the directory as found or
// made in `resolved`.
bool makeDirectoryIfMissing(FileSystem& fs, const std::string& dir,
                            std::string& resolved, bool& made) {
  made = false;
  const std::optional<std::string> r = resolvePath(fs, dir);
  if (!r) return false;
  resolved = *r;
  if (resolved.empty() || resolved.back() != kSeparator) resolved += kSeparator;
  const FileKind kind = fs.kind(resolved.substr(0, resolved.size() - 1));
  if (kind == FileKind::Directory) return true;
  if (kind != FileKind::Missing) {
    errno = ENOTDIR;
    return false;
  }
  if (!fs.makeDirectory(resolved.substr(0, resolved.size() - 1))) return false;
  made = true;
  return true;
}

// The last component of a directory path that ends with the separator.
std::string lastName(const std::string& dir) {
  std::string parent, name;
  splitPath(dir.substr(0, dir.size() - 1), parent, name);
  return name;
}

// Takes out of the pending-request file what this run recorded there,
// after a later step failed; a failure to do so is only told.
void withdrawRecorded(RequestJob& job, const std::string& header,
                      const std::vector<std::string>& recorded) {
  if (recorded.empty()) return;
  std::vector<std::string> removed;
  const std::string& path = job.session.paths.pendingPath;
  if (!withdrawPendingEntries(job.session.fs, path, header, recorded,
                              EntryMatch::WholeLine, removed)) {
    reportFailure(job.streams, path,
                  "the lines just recorded could not be taken out again: " +
                      reasonText(errno));
  }
}

}  // namespace

std::string requestHeader(const RequestPlace& place, const std::string& zoneDir,
                          const std::string& dir, const std::string& name) {
  if (place.dir.key.empty()) return name;
  std::string key = place.dir.domain + kSeparator + lastName(zoneDir);
  if (place.dir.dir != place.zoneDir.dir) key += kSeparator + lastName(dir);
  return key + kSeparator + name;
}

int placeRequest(RequestJob& job, const std::vector<std::string>& lines,
                 char flavour, const std::string& flavourNote) {
  Session& session = job.session;
  FileSystem& fs = session.fs;
  const RequestPlace& place = job.place;
  std::string zoneDir, dir;
  bool madeZone = false, madePoint = false;
  if (refuseLinkedDirectory(job) != 0) return 1;
  if (!makeDirectoryIfMissing(fs, place.zoneDir.dir, zoneDir, madeZone)) {
    return reportFailure(job.streams, place.zoneDir.dir, reasonText(errno));
  }
  if (place.dir.dir != place.zoneDir.dir) {
    const std::string pointName = lastName(place.dir.dir);
    if (!makeDirectoryIfMissing(fs, zoneDir + pointName + kSeparator, dir,
                                madePoint)) {
      return reportFailure(job.streams, zoneDir + pointName, reasonText(errno));
    }
  } else {
    dir = zoneDir;
  }
  if (takeNodeFlag(job, dir, "nothing added") != 0) return 1;

  // The request file as it stands (letter case of an existing name
  // ignored); a line it lists is not added again.
  std::vector<std::string> names;
  if (!searchDirectory(fs, dir + place.requestName, SearchKind::OrdinaryFiles,
                       names)) {
    return reportFailure(job.streams, dir, reasonText(errno));
  }
  const std::string requestName =
      pickName(names, place.requestName).value_or(place.requestName);
  const std::string requestPath = dir + requestName;
  std::string text;
  const ReadStatus read = readTextFile(fs, requestPath, text);
  if (read != ReadStatus::Ok &&
      !(read == ReadStatus::OpenFailed && errno == ENOENT)) {
    return reportFailure(job.streams, requestPath, reasonText(errno));
  }
  // Each line as the request file will hold it: the file's own line when
  // it lists one already (letter case ignored), else the line given.
  std::unordered_map<std::string, std::string> listed;
  for (const std::string& l : wholeLines(text)) {
    const std::string line(withoutLineEnd(l));
    listed.emplace(foldCase(line), line);
  }
  std::string added;
  std::vector<std::string> toRecord;
  int addedLines = 0, alreadyListed = 0;
  for (const std::string& line : lines) {
    const auto [at, fresh] = listed.emplace(foldCase(line), line);
    toRecord.push_back(at->second);
    if (!fresh) {
      ++alreadyListed;
      continue;
    }
    added += line + "\n";
    ++addedLines;
  }

  // Recorded before binkd can see it: binkd's daemon may send the request
  // file a moment after it changes, and a request nobody recorded would
  // never be followed.
  const std::string header = requestHeader(place, zoneDir, dir, requestName);
  std::vector<std::string> recorded;
  if (!recordPendingEntries(fs, session.paths.pendingPath, header, toRecord,
                            recorded)) {
    return reportFailure(job.streams, session.paths.pendingPath,
                         reasonText(errno) + "; nothing added");
  }
  if (!added.empty() && !addRequestLines(fs, requestPath, added)) {
    const int code = reportFailure(job.streams, requestPath, reasonText(errno));
    withdrawRecorded(job, header, recorded);
    return code;
  }

  std::string flowText = "no flow file";
  if (flavour != '-') {
    const std::size_t dot = requestName.rfind('.');
    const std::string base = requestName.substr(0, dot);
    const std::string flowName =
        base +
        flowFileExtension(flavour, std::string_view(requestName).substr(dot));
    const FlowFileResult made = makeFlowFile(fs, dir, base, dir + flowName);
    // The lines stand in the request file now: binkd may send them in
    // any session with the node, so their record stays.
    if (made == FlowFileResult::SearchFailed ||
        made == FlowFileResult::CreateFailed) {
      return reportFailure(
          job.streams,
          made == FlowFileResult::SearchFailed ? dir : dir + flowName,
          reasonText(errno) + "; the lines were added and are followed, but "
                              "no flow file makes binkd call the node");
    }
    flowText = made == FlowFileResult::Created
                   ? "flow file " + flowName + " created" + flavourNote
                   : "a flow file was there";
  }

  std::string said = job.address + ": " + std::to_string(addedLines) +
                     (addedLines == 1 ? " line" : " lines") + " added to " +
                     requestPath;
  if (alreadyListed > 0) {
    said += " (" + std::to_string(alreadyListed) + " already listed)";
  }
  if (madeZone || madePoint) said += ", directory created";
  said += "; " + flowText;
  job.streams.write(Stream::Out, terminalSafe(said) + "\n");
  return 0;
}

}  // namespace quillmar
