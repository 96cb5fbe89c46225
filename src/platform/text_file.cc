/*
 * Moves whole files between disk and memory, turning stored CR LF line ends into bare line feeds
 * on reading and back on writing. readWholeFile and appendTextFile resolve the path first, then
 * hand over to their At variants, which open the name as given. Both text writers convert through
 * toCrLf before any byte reaches the file system.
 */
#include "platform/text_file.h"

#include <cerrno>

#include "platform/paths.h"

namespace quillmar {

ReadStatus readWholeFile(FileSystem& fs, const std::string& path,
                         std::string& bytes) {
  bytes.clear();
  const std::optional<std::string> resolved = resolvePath(fs, path);
  if (!resolved) return ReadStatus::OpenFailed;
  return readWholeFileAt(fs, *resolved, bytes);
}

ReadStatus readWholeFileAt(FileSystem& fs, const std::string& path,
                           std::string& bytes) {
  bytes.clear();
  FileHandle f = fs.open(path, OpenMode::Read);
  if (f == kNoFile) return ReadStatus::OpenFailed;
  char buffer[8192];
  for (;;) {
    const std::int64_t n = fs.read(f, buffer, sizeof buffer);
    if (n < 0) {
      // Closing may overwrite errno, so the read's error is kept across it for the caller. `bytes`
      // still holds what was read before the failure.
      const int error = errno;
      fs.close(f);
      errno = error;
      return ReadStatus::ReadFailed;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  fs.close(f);
  return ReadStatus::Ok;
}

std::string textFromBytes(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    if (c == '\x1a') break;
    if (c != '\r') text += c;
  }
  return text;
}

ReadStatus readTextFile(FileSystem& fs, const std::string& path,
                        std::string& text) {
  std::string bytes;
  const ReadStatus status = readWholeFile(fs, path, bytes);
  text = status == ReadStatus::Ok ? textFromBytes(bytes) : std::string();
  return status;
}

std::string toCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    // A carriage return already in `text` is not recognised: "a\r\n" becomes "a\r\r\n", so callers
    // pass bare line feeds.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool PieceReader::next(std::size_t maxChars, std::string& piece) {
  piece.clear();
  while (piece.size() < maxChars) {
    // The end is noticed only when another character is wanted: "ab" with maxChars 2 returns "ab"
    // with atEnd() still false, and the next call returns false and sets it.
    if (pos_ >= text_.size()) {
      atEnd_ = true;
      break;
    }
    const char c = text_[pos_++];
    piece += c;
    if (c == '\n') break;
  }
  return !piece.empty();
}

bool replaceTextFile(FileSystem& fs, const std::string& path,
                     std::string_view text, Links links,
                     std::uint32_t withheld) {
  return replaceFile(fs, path, toCrLf(text), links, withheld);
}

bool appendTextFile(FileSystem& fs, const std::string& path,
                    std::string_view text, Links links) {
  const std::optional<std::string> resolved = resolvePath(fs, path);
  return resolved && appendTextFileAt(fs, *resolved, text, links);
}

bool appendTextFileAt(FileSystem& fs, const std::string& path,
                      std::string_view text, Links links) {
  FileHandle f = fs.open(path, links == Links::Refuse ? OpenMode::AppendNoFollow
                                                      : OpenMode::Append);
  if (f == kNoFile) return false;
  if (!fs.write(f, toCrLf(text))) {
    const int error = errno;
    fs.close(f);
    errno = error;
    return false;
  }
  // An error that shows up only at closing also makes the append fail.
  return fs.close(f);
}

}  // namespace quillmar
