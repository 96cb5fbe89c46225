// quillmar-request: places a file request for a node, in the request file
// that binkd and quillmar IN read for it.
#pragma once

#include <string>
#include <vector>

namespace quillmar {

class FileSystem;
class StreamSink;

// The whole command: options, the configuration beside the executable,
// the request lines added to the node's request file and its flow file.
// With `watched` (standard error is a terminal) a wait for a busy node
// is told as it begins. Returns the exit code: 0 done, 1 refused or
// failed (the reason on standard error), 2 a bad command line.
int runRequest(const std::vector<std::string>& arguments, FileSystem& fs,
               const std::string& executablePath, StreamSink& streams,
               bool watched = false);

}  // namespace quillmar
