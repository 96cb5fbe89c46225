#include "outpass/request_again.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "bso/binkd_config.h"
#include "bso/flow_file.h"
#include "bso/outbound_tree.h"
#include "bso/request_file.h"
#include "bso/request_line.h"
#include "console/text_format.h"
#include "outpass/request_file_lines.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "session/session.h"

namespace quillmar {
namespace {

// Adds `line` to the request file at `path`, never gluing it to a last
// line without its line end, and in place of (or before) an end-of-file
// mark that would hide it from every reader. False, with errno set, when the file
// cannot be read or written.
bool addRequestLine(FileSystem& fs, const std::string& path,
                    std::string_view line, RequestFileLines* known) {
  // What the pass already read of the file tells how to add to it, unless
  // the line must go in place of an end-of-file mark or before one.
  if (known != nullptr && known->path == path && !known->endMark &&
      !known->markBeforeOtherBytes &&
      (known->status == ReadStatus::Ok ||
       (known->status == ReadStatus::OpenFailed && known->readError == ENOENT))) {
    std::string text = std::string(line) + "\n";
    if (known->lastLineOpen) text.insert(0, "\n");
    // The file the listing found, or the one it did not hold in any
    // letter case, made under its exact name there; kept open for the
    // further lines of the pass.
    if (!known->listedDir.empty()) {
      if (known->appendHandle == kNoFile) {
        std::string dir, name;
        splitPath(path, dir, name);
        const std::string at =
            known->readPath.empty() ? known->listedDir + name : known->readPath;
        known->appendHandle = fs.open(at, OpenMode::AppendNoFollow);
        if (known->appendHandle == kNoFile) return false;
      }
      return fs.write(known->appendHandle, toCrLf(text));
    }
    return appendTextFile(fs, path, text, Links::Refuse);
  }
  return addRequestLines(fs, path, std::string(line) + "\n");
}

// The file name part of a path, and its base and extension (from the last
// ".").
void splitName(const std::string& path, std::string& base,
               std::string& extension) {
  std::string dir, name;
  splitPath(path, dir, name);
  const std::size_t dot = name.rfind('.');
  base = dot == std::string::npos ? name : name.substr(0, dot);
  extension = dot == std::string::npos ? std::string() : name.substr(dot);
}

Result flowFileFailed(Session& s, const std::string& flowPath,
                      const std::string& reasonPath, int error) {
  s.console.write(Stream::Err,
                  format("Unable to create the CLO/FLO File: %s\n", {flowPath}));
  explainFailure(s, reasonPath, reasonText(error));
  SessionLog::error(
      s, format("##ERROR!!: Unable to create new Clo/Flofile :%s\n", {flowPath}));
  return Result::Failed;
}

// Makes sure the outbound directory holds a flow file for the current
// request file; `listedDir`, when set, is the directory as it stands,
// whose listing holds no flow file for it. Ok, or Failed (messages
// given).
Result ensureFlowFile(Session& s, const std::string& listedDir) {
  const Settings& set = s.settings;
  const std::string& dir = s.currentDir->dir;
  std::string base, extension;
  splitName(s.currentRequestFile, base, extension);
  // binkd calls a node only when its configuration gives a host to call
  // it at: any other node (a point, say) gets a hold flow file, and the
  // request goes out when the node calls, as it was placed.
  char flavour = set.flowMode == FlowMode::Clo ? 'c' : 'f';
  if (s.outbounds.binkd != nullptr) {
    std::string requestDir, requestName;
    splitPath(s.currentRequestFile, requestDir, requestName);
    const std::optional<FullAddress> a =
        requestFileAddress(*s.currentDir, requestName);
    if (a && !binkdCallsNode(*s.outbounds.binkd, a->zone, a->net, a->node,
                             a->point)) {
      flavour = 'h';
    }
  }
  // Some mailers see only lower-case names: the flow file follows the
  // letter case of the request file's extension.
  const std::string flowExtension = flowFileExtension(flavour, extension);
  const std::string flowPath = dir + base + flowExtension;
  const FlowFileResult made =
      listedDir.empty()
          ? makeFlowFile(s.fs, dir, base, flowPath)
          : (appendTextFileAt(s.fs, listedDir + base + flowExtension, "\n",
                              Links::Refuse)
                 ? FlowFileResult::Created
                 : FlowFileResult::CreateFailed);
  const int error = errno;
  switch (made) {
    case FlowFileResult::Exists:
      return Result::Ok;
    case FlowFileResult::Created:
      break;
    case FlowFileResult::SearchFailed:
      // An outbound directory that cannot be searched must not give a
      // second flow file beside one of another flavour.
      return flowFileFailed(s, flowPath, dir, error);
    case FlowFileResult::CreateFailed:
      return flowFileFailed(s, flowPath, flowPath, error);
  }
  SessionLog::progress(s, format("CLO/FLO-File %s created\n", {flowPath}));
  return Result::Ok;
}

}  // namespace

Result requestFileFailed(Session& s, std::string_view reason) {
  s.console.write(Stream::Err, "\nNot able to create a new requestfile. \n");
  explainFailure(s, s.currentRequestFile, reason);
  SessionLog::error(s, format("##ERROR!!: Unable to open new requestfile :%s\n",
                              {s.currentRequestFile}));
  return Result::Failed;
}

bool currentRequestFileIsPlain(const Session& session) {
  if (!session.currentDir) return false;
  const std::string& dir = session.currentDir->dir;
  const std::string& path = session.currentRequestFile;
  return path.size() >= dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         isPlainName(std::string_view(path).substr(dir.size()));
}

Result requestAgain(Session& session, std::string_view requestLine,
                    bool needsCounterRow, RequestFileLines* kept) {
  Session& s = session;
  if (!currentRequestFileIsPlain(s)) return requestFileFailed(s, kNotInOutbound);
  if (kept != nullptr && kept->path != s.currentRequestFile) kept = nullptr;
  requestLine = withoutLineEnd(requestLine);
  if (!addRequestLine(s.fs, s.currentRequestFile, requestLine, kept)) {
    const int error = errno;
    return requestFileFailed(s, reasonText(error));
  }
  if (kept != nullptr) noteAppendedLine(*kept, requestLine);

  // Once the outbound holds a flow file for this request file, the pass
  // does not search for it again.
  if (s.settings.flowMode != FlowMode::None &&
      !(kept != nullptr && kept->flowFileKnown)) {
    const bool listed = kept != nullptr && kept->noFlowFileListed;
    if (ensureFlowFile(s, listed ? kept->listedDir : std::string()) !=
        Result::Ok) {
      return Result::Failed;
    }
    if (kept != nullptr) kept->flowFileKnown = true;
  }

  // Counters, screen and log know the file name only: a password after it
  // is never shown.
  const std::string_view name = requestFileName(requestLine);
  if (needsCounterRow && s.settings.maxCounter > 0) {
    s.counters.add(name, s.settings.maxCounter);
  }
  SessionLog::progress(s, format("File not found : Adding %s to %s\n",
                                 {name, s.currentRequestFile}));
  return Result::Ok;
}

}  // namespace quillmar
