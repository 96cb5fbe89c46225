#include "outpass/request_file_lines.h"

#include <algorithm>
#include <cerrno>

#include "bso/request_line.h"
#include "platform/paths.h"

namespace quillmar {
namespace {

std::string foldedLine(std::string_view line) {
  return foldCase(withoutLineEnd(line));
}

// The lines of a request file's bytes, and how its end stands.
void takeBytes(std::string_view bytes, RequestFileLines& kept) {
  kept.lastLineOpen = !bytes.empty() && bytes.back() != '\n';
  const std::size_t mark = bytes.find('\x1a');
  if (mark != std::string::npos) {
    kept.endMark = bytes.find_first_not_of("\x1a\r\n", mark) == std::string::npos;
    kept.markBeforeOtherBytes = !kept.endMark;
  }
  const std::string text = textFromBytes(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::size_t take =
        end == std::string_view::npos ? rest.size() : end + 1;
    kept.lines.push_back(foldedLine(rest.substr(0, take)));
    rest.remove_prefix(take);
  }
  std::sort(kept.lines.begin(), kept.lines.end());
}

// `kept` begins anew for the request file `path`, read from `readPath`.
void startLines(FileSystem& fs, const std::string& path,
                const std::string& readPath, RequestFileLines& kept) {
  releaseRequestFileLines(fs, kept);
  kept = RequestFileLines();
  kept.path = path;
  if (readPath != path) kept.readPath = readPath;
}

// Makes `kept` the lines of the request file `path`, read from `readPath`:
// a name a listing found (`listed`) as it stands, another in any letter
// case.
void keepLines(FileSystem& fs, const std::string& path,
               const std::string& readPath, bool listed,
               RequestFileLines& kept) {
  startLines(fs, path, readPath, kept);
  if (readPath.empty()) {
    kept.status = ReadStatus::OpenFailed;
    kept.readError = ENOENT;
    return;
  }
  std::string bytes;
  // A name the listing found is read as it stands; another is looked up
  // in any letter case.
  kept.status = listed ? readWholeFileAt(fs, readPath, bytes)
                       : readWholeFile(fs, readPath, bytes);
  if (kept.status != ReadStatus::Ok) {
    kept.readError = errno;
    return;
  }
  takeBytes(bytes, kept);
}

}  // namespace

void keepReadRequestFileLines(FileSystem& fs, const std::string& path,
                              const std::string& readPath,
                              std::string_view bytes, RequestFileLines& kept) {
  startLines(fs, path, readPath, kept);
  takeBytes(bytes, kept);
}

void keepRequestFileLines(FileSystem& fs, const std::string& path,
                          RequestFileLines& kept) {
  if (!kept.path.empty() && kept.path == path) return;
  keepLines(fs, path, path, false, kept);
}

bool releaseRequestFileLines(FileSystem& fs, RequestFileLines& kept) {
  if (kept.appendHandle == kNoFile) return true;
  const FileHandle handle = kept.appendHandle;
  kept.appendHandle = kNoFile;
  return fs.close(handle);
}

void keepListedRequestFileLines(FileSystem& fs, const std::string& path,
                                const std::string& readPath,
                                RequestFileLines& kept) {
  keepLines(fs, path, readPath, true, kept);
}


int countEqualLines(const RequestFileLines& kept,
                    std::string_view requestLine) {
  if (kept.status != ReadStatus::Ok) return 0;
  const auto [first, last] = std::equal_range(
      kept.lines.begin(), kept.lines.end(), foldedLine(requestLine));
  return static_cast<int>(last - first);
}

void noteAppendedLine(RequestFileLines& kept, std::string_view requestLine) {
  if (kept.status != ReadStatus::Ok) {
    const bool wasMissing = kept.status == ReadStatus::OpenFailed &&
                            (kept.readError == ENOENT);
    if (!wasMissing) return;
    kept.status = ReadStatus::Ok;
    kept.readError = 0;
  }
  std::string line = foldedLine(requestLine);
  const auto at = std::upper_bound(kept.lines.begin(), kept.lines.end(), line);
  kept.lines.insert(at, std::move(line));
  // A line added before a mark leaves the file's end as it was.
  if (kept.markBeforeOtherBytes) return;
  kept.lastLineOpen = false;
  kept.endMark = false;
}

}  // namespace quillmar
