/*
 * Reads the sent records of a directory, finds the outbound header a record belongs to, and writes
 * a changed record back. A record is a text file whose first line is the path of the request and
 * whose other lines are the request's lines. readSentRecords splits it that way, sentRecordHeader
 * maps its path to a header of the outbound list, and rewriteSentRecord joins the parts again or
 * removes the file when no line is left.
 */
#include "session/sent_records.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "bso/request_line.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace quillmar {
namespace {

constexpr std::string_view kRecordExtension = ".sent";

bool endsWithIgnoringCase(std::string_view text, std::string_view end) {
  // The size is checked first, since the subtraction would wrap around for a text shorter than the
  // ending.
  return text.size() >= end.size() &&
         equalsIgnoringCase(text.substr(text.size() - end.size()), end);
}

// The directory as it stands (letter case resolved), with its separator;
// the text itself when it cannot be resolved.
std::string resolvedDir(FileSystem& fs, const std::string& dir) {
  std::optional<std::string> r = resolvePath(fs, dir);
  std::string out = r ? *r : dir;
  // Ends every result in a separator, so two spellings of one directory compare equal.
  if (out.empty() || out.back() != kSeparator) out += kSeparator;
  return out;
}

}  // namespace

// The extension counts in any letter case, but a name starting with a dot is refused: "a.SENT" is
// a record name, ".a.sent" and ".sent" are not.
bool isSentRecordName(std::string_view name) {
  return !name.empty() && name.front() != '.' &&
         name.size() > kRecordExtension.size() &&
         endsWithIgnoringCase(name, kRecordExtension);
}

bool readSentRecords(FileSystem& fs, const std::string& sentDir,
                     std::vector<SentRecord>& records,
                     std::string& failedPath) {
  records.clear();
  if (sentDir.empty()) return true;
  std::vector<DirEntry> entries;
  if (!fs.listDirectory(sentDir, entries)) {
    // A directory that does not exist holds no records; any other failure is reported with its
    // path.
    if (errno == ENOENT) return true;
    failedPath = sentDir;
    return false;
  }
  std::vector<std::string> names;
  for (const DirEntry& e : entries) {
    if (e.kind == FileKind::Regular && isSentRecordName(e.name)) {
      names.push_back(e.name);
    }
  }
  // A directory lists its files in no fixed order; sorting gives the records the same order each
  // time.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) {
    std::string text;
    // The name is appended as it is, so `sentDir` must end in a separator.
    const std::string path = sentDir + name;
    const ReadStatus status = readTextFile(fs, path, text);
    // The file may have gone since the directory was listed; it is then passed over.
    if (status == ReadStatus::OpenFailed && errno == ENOENT) continue;
    // Stops at the first unreadable record. Those read before it stay in `records`, so the result
    // must be checked before they are used.
    if (status != ReadStatus::Ok) {
      failedPath = path;
      return false;
    }
    SentRecord record;
    record.fileName = std::move(name);
    std::string_view rest = text;
    // Must come before wholeLines, which takes what this call leaves in `rest`.
    record.requestPath = std::string(withoutLineEnd(nextWholeLine(rest)));
    record.lines = wholeLines(rest);
    records.push_back(std::move(record));
  }
  return true;
}

bool sentRecordHeader(FileSystem& fs, const OutboundList& list,
                      std::string_view requestPath, std::string& header) {
  std::string dir, name;
  splitPath(std::string(requestPath), dir, name);
  // Refused before any directory is compared; `header` stays unchanged whenever the result is
  // false.
  if (!isPlainName(name) || !endsWithIgnoringCase(name, ".req")) return false;
  if (dir.empty() || dir.back() != kSeparator) dir += kSeparator;
  // The same directory as configured, else as both resolve.
  for (const OutboundDir& d : list.dirs) {
    // Plain text is compared first, for all directories, so an exact match wins and needs no look
    // at the disk.
    if (d.dir == dir) {
      header = headerName(d, name);
      return true;
    }
  }
  const std::string where = resolvedDir(fs, dir);
  for (const OutboundDir& d : list.dirs) {
    if (resolvedDir(fs, d.dir) == where) {
      header = headerName(d, name);
      return true;
    }
  }
  return false;
}

bool rewriteSentRecord(FileSystem& fs, const std::string& sentDir,
                       const SentRecord& record) {
  const std::string path = sentDir + record.fileName;
  // A record without lines has no use for its file. One that is already gone counts as removed.
  if (record.lines.empty()) return fs.remove(path) || errno == ENOENT;
  std::string text = record.requestPath + "\n";
  for (const std::string& line : record.lines) {
    text += line;
    // Only a last line may lack its line end; the path line keeps the text from being empty here.
    if (text.back() != '\n') text += '\n';
  }
  return replaceTextFile(fs, path, text, Links::Refuse);
}

}  // namespace quillmar
