#include "bso/request_file.h"

#include <cerrno>

#include <algorithm>
#include <vector>

#include "bso/request_line.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace quillmar {
namespace {

// Where a DOS end-of-file mark ends the text of `bytes`: the first Ctrl-Z
// when nothing but Ctrl-Z and line ends follows it; npos otherwise.
std::size_t endOfFileMark(std::string_view bytes) {
  const std::size_t mark = bytes.find('\x1a');
  if (mark == std::string_view::npos) return mark;
  if (bytes.find_first_not_of("\x1a\r\n", mark) != std::string_view::npos) {
    return std::string_view::npos;
  }
  return mark;
}

// Bytes as text to write back: a carriage return before a line feed is
// dropped, since writing stores every line feed as CR LF again.
std::string asText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      continue;
    }
    text += bytes[i];
  }
  return text;
}

}  // namespace

bool addRequestLines(FileSystem& fs, const std::string& path,
                     std::string_view lines) {
  std::string bytes;
  const ReadStatus status = readWholeFile(fs, path, bytes);
  // A file that exists but cannot be read gets nothing appended.
  if (status == ReadStatus::ReadFailed) return false;
  if (status == ReadStatus::OpenFailed) {
    if (errno != ENOENT) return false;
    bytes.clear();
  }
  std::string text(lines);
  const std::size_t mark = endOfFileMark(bytes);
  if (mark != std::string::npos) {
    std::string kept = asText(std::string_view(bytes).substr(0, mark));
    if (!kept.empty() && kept.back() != '\n') kept += '\n';
    return replaceTextFile(fs, path, kept + text, Links::Refuse);
  }
  const std::size_t hidden = bytes.find('\x1a');
  if (hidden != std::string::npos) {
    // More than line ends after the mark: it all stays, but the line goes
    // before the mark, where every reader of the text sees it.
    std::string head = bytes.substr(0, hidden);
    if (!head.empty() && head.back() != '\n') head += "\r\n";
    return replaceFile(fs, path, head + toCrLf(text) + bytes.substr(hidden),
                       Links::Refuse);
  }
  if (!bytes.empty() && bytes.back() != '\n') text.insert(0, "\n");
  return appendTextFile(fs, path, text, Links::Refuse);
}

bool withdrawRequestLines(FileSystem& fs, const std::string& path,
                          const std::vector<std::string>& names,
                          std::vector<std::string>& removed, bool& fileRemoved) {
  removed.clear();
  fileRemoved = false;
  EntryInfo info;
  if (!fs.entryInfo(path, info)) return errno == ENOENT;
  if (info.isLink) {
    errno = ELOOP;
    return false;
  }
  std::string bytes;
  const ReadStatus status = readWholeFile(fs, path, bytes);
  if (status == ReadStatus::OpenFailed && errno == ENOENT) return true;
  if (status != ReadStatus::Ok) return false;
  // Lines after a Ctrl-Z are no request lines to any reader of the text:
  // they stay as they are.
  const std::size_t mark = std::min(bytes.find('\x1a'), bytes.size());
  std::string kept;
  std::string_view head = std::string_view(bytes).substr(0, mark);
  std::vector<std::string> taken;
  while (!head.empty()) {
    const std::string_view raw = nextWholeLine(head);
    std::string line(withoutLineEnd(raw));
    std::erase(line, '\r');
    const std::string_view name = requestFileName(line);
    if (!name.empty() &&
        std::any_of(names.begin(), names.end(), [&](const std::string& n) {
          return equalsIgnoringCase(name, n);
        })) {
      taken.push_back(std::move(line));
    } else {
      kept += raw;
    }
  }
  if (taken.empty()) return true;
  kept += bytes.substr(mark);
  if (kept.find_first_not_of(" \t\r\n\x1a") == std::string::npos) {
    if (!fs.remove(path) && errno != ENOENT) return false;
    fileRemoved = true;
  } else if (!replaceFile(fs, path, kept, Links::Refuse)) {
    return false;
  }
  removed = std::move(taken);
  return true;
}

FlowFileResult makeFlowFile(FileSystem& fs, const std::string& dir,
                            const std::string& base,
                            const std::string& flowPath) {
  std::vector<std::string> existing;
  if (!searchDirectory(fs, dir + base + ".?LO", SearchKind::OrdinaryFiles,
                       existing)) {
    return FlowFileResult::SearchFailed;
  }
  if (!existing.empty()) return FlowFileResult::Exists;
  if (!appendTextFile(fs, flowPath, "\n", Links::Refuse)) {
    return FlowFileResult::CreateFailed;
  }
  return FlowFileResult::Created;
}

}  // namespace quillmar
