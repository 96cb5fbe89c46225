#include "outpass/request_again.h"

#include "console/text_format.h"
#include "driver/session.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace quillmar {
namespace {

// The longest text appended for one entry, line end not counted once the
// entry is cut.
constexpr std::size_t kAppendedChars = 14;

// The text that asks for the entry's file: the entry as the mailer reads a
// request line, never running into the next line.
std::string appendedName(const std::string& entry) {
  std::string name = entry.substr(0, kAppendedChars);
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// A request file whose last line has no line end must get one first, or
// the appended name would continue that line.
bool needsLineEndFirst(FileSystem& fs, const std::string& path) {
  std::string bytes;
  if (readWholeFile(fs, path, bytes) != ReadStatus::Ok) return false;
  return !bytes.empty() && bytes.back() != '\n';
}

Result requestFileFailed(Session& s) {
  s.console.write(Stream::Err, "\nNot able to create a new requestfile. \n");
  SessionLog::error(s, format("##ERROR!!: Unable to open new requestfile :%s\n",
                              {s.currentRequestFile}));
  return Result::Failed;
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

bool hasUpperCase(const std::string& text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

// Makes sure the outbound directory holds a flow file for the current
// request file. Ok, or Failed (messages given).
Result ensureFlowFile(Session& s) {
  const Settings& set = s.settings;
  std::string base, extension;
  splitName(s.currentRequestFile, base, extension);
  // Some mailers see only lower-case names: the flow file follows the
  // letter case of the request file's extension.
  const bool clo = set.flowMode == FlowMode::Clo;
  const char* flowExtension = hasUpperCase(extension) ? (clo ? ".CLO" : ".FLO")
                                                      : (clo ? ".clo" : ".flo");
  const std::string flowPath = set.outboundDir + base + flowExtension;
  std::vector<std::string> existing;
  // An outbound directory that cannot be searched must not give a second
  // flow file beside one of another flavour.
  const bool searched = searchDirectory(s.fs, set.outboundDir + base + ".?LO",
                                        SearchKind::OrdinaryFiles, existing);
  if (searched && !existing.empty()) return Result::Ok;
  if (!searched || !appendTextFile(s.fs, flowPath, "\n", Links::Refuse)) {
    s.console.write(Stream::Err,
                    format("Unable to create the CLO/FLO File: %s\n", {flowPath}));
    SessionLog::error(
        s, format("##ERROR!!: Unable to create new Clo/Flofile :%s\n", {flowPath}));
    return Result::Failed;
  }
  SessionLog::progress(s, format("CLO/FLO-File %s created\n", {flowPath}));
  return Result::Ok;
}

}  // namespace

bool currentRequestFileIsPlain(const Session& session) {
  const std::string& dir = session.settings.outboundDir;
  const std::string& path = session.currentRequestFile;
  return path.size() >= dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         isPlainName(std::string_view(path).substr(dir.size()));
}

Result requestAgain(Session& session, const std::string& entry,
                    bool needsCounterRow) {
  Session& s = session;
  if (!currentRequestFileIsPlain(s)) return requestFileFailed(s);

  const std::string name = appendedName(entry);
  std::string text = name + "\n";
  if (needsLineEndFirst(s.fs, s.currentRequestFile)) text.insert(0, "\n");
  if (!appendTextFile(s.fs, s.currentRequestFile, text, Links::Refuse)) {
    return requestFileFailed(s);
  }

  if (s.settings.flowMode != FlowMode::None &&
      ensureFlowFile(s) != Result::Ok) {
    return Result::Failed;
  }

  if (needsCounterRow && s.settings.maxCounter > 0) {
    std::string_view entryName = entry;
    if (!entryName.empty() && entryName.back() == '\n') {
      entryName.remove_suffix(1);
    }
    s.counters.add(entryName, s.settings.maxCounter);
  }

  SessionLog::progress(s, format("File not found : Adding %s to %s\n",
                                 {name, s.currentRequestFile}));
  return Result::Ok;
}

}  // namespace quillmar
