#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/text_file.h"

namespace quillmar {

// The lines of the current request file, read once when the OUT pass
// first needs them and kept while it works under that file's header.
// Lines are kept by their letter-case-folded text without the line end,
// in byte order, a text as often as the file holds it; a line appended by
// the pass is added the way a fresh read of the file would show it.
struct RequestFileLines {
  // The request file these lines are of; empty before the first read.
  std::string path;
  // How reading it went, and errno when it failed.
  ReadStatus status = ReadStatus::Ok;
  int readError = 0;
  std::vector<std::string> lines;
  // The file's bytes are not empty and do not end with a line feed: an
  // appended line needs a line end before it.
  bool lastLineOpen = false;
  // The file's text ends at a DOS end-of-file mark (Ctrl-Z) followed by
  // nothing but Ctrl-Z and line ends: a line is added in its place.
  bool endMark = false;
  // A Ctrl-Z is followed by other bytes: a line is added before the mark,
  // where the text's readers see it, and the bytes after it stay.
  bool markBeforeOtherBytes = false;
  // The outbound holds a flow file for this request file: the pass found
  // or made it.
  bool flowFileKnown = false;
  // When the pass's listing of the directory told what it holds: the
  // directory as it stands (with its separator), and that no flow file of
  // any flavour is there. A missing request file or flow file is then
  // made there under its exact name, without a search of its own.
  std::string listedDir;
  bool noFlowFileListed = false;
  // The path the lines were read from (the name as the listing found it).
  std::string readPath;
  // The file, open for appending while the pass adds lines to it; closed
  // by releaseRequestFileLines.
  FileHandle appendHandle = kNoFile;
};

// Closes the file `kept` holds open for appending, if any. False, with
// errno set, when the close fails: what was written may not have reached
// the file.
bool releaseRequestFileLines(FileSystem& fs, RequestFileLines& kept);

// Makes `kept` the lines of `path`, reading the file only when `kept`
// holds another file's lines (or none).
void keepRequestFileLines(FileSystem& fs, const std::string& path,
                          RequestFileLines& kept);

// As keepRequestFileLines, knowing from a listing of its directory that
// the file is there under `readPath` (its name as it stands), or, when
// `readPath` is empty, that it is not there at all.
void keepListedRequestFileLines(FileSystem& fs, const std::string& path,
                                const std::string& readPath,
                                RequestFileLines& kept);

// As keepListedRequestFileLines, with the file's bytes read before.
void keepReadRequestFileLines(FileSystem& fs, const std::string& path,
                              const std::string& readPath,
                              std::string_view bytes, RequestFileLines& kept);

// How many kept lines equal `requestLine`, letter case ignored and line
// ends not counted.
int countEqualLines(const RequestFileLines& kept, std::string_view requestLine);

// `requestLine` was added to the file as a whole line: after a line end
// when its last line had none, in place of an end-of-file mark, or before
// a Ctrl-Z that other bytes follow. A
// file that did not exist has been created by it; a file that could not
// be read for another reason still cannot be.
void noteAppendedLine(RequestFileLines& kept, std::string_view requestLine);

}  // namespace quillmar
