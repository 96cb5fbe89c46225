#include "bso/request_file.h"

#include <cerrno>

#include <vector>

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
