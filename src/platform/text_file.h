#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/file_system.h"

namespace quillmar {

enum class ReadStatus { Ok, OpenFailed, ReadFailed };

// Reads the whole file at exactly `path`, a name as a listing found it.
ReadStatus readWholeFileAt(FileSystem& fs, const std::string& path,
                           std::string& bytes);

// Reads the whole file at `path` (letter case of existing names ignored).
ReadStatus readWholeFile(FileSystem& fs, const std::string& path,
                         std::string& bytes);

// Reads a text file: every carriage return is dropped and a byte 0x1A ends
// the text.
ReadStatus readTextFile(FileSystem& fs, const std::string& path,
                        std::string& text);

// The text rules of reading applied to raw bytes.
std::string textFromBytes(std::string_view bytes);

// Every "\n" written as CR LF.
std::string toCrLf(std::string_view text);

// Bounded line reads over a text: each piece holds at most `maxChars`
// characters and stops after a line feed, so a longer line comes back in
// pieces. The end-of-text condition is set by the read that meets the end,
// as a stream's would be.
class PieceReader {
 public:
  explicit PieceReader(std::string_view text) : text_(text) {}
  // False, with `piece` empty, when nothing was left to read.
  bool next(std::size_t maxChars, std::string& piece);
  bool atEnd() const { return atEnd_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool atEnd_ = false;
};

// Replaces the file at `path` with `text` (line ends stored as CR LF) in
// one step (replaceFile, platform/atomic_file.h): on any failure the old
// file stays and false is returned with errno set. The new file keeps the
// permission bits and group of the file it replaces.
bool replaceTextFile(FileSystem& fs, const std::string& path,
                     std::string_view text, Links links = Links::Follow,
                     std::uint32_t withheld = 0);

// Appends `text` (line ends stored as CR LF) to the file at `path`, which
// is created with that exact name when no file answers to it. False, with
// errno set, when the file cannot be opened or the text not written
// completely.
bool appendTextFile(FileSystem& fs, const std::string& path,
                    std::string_view text, Links links = Links::Follow);

// As appendTextFile, for the file named exactly `path` (created with that
// name when missing): for a caller that has already looked for it in
// every letter case.
bool appendTextFileAt(FileSystem& fs, const std::string& path,
                      std::string_view text, Links links = Links::Follow);

}  // namespace quillmar
