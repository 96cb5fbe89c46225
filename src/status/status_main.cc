#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/terminal.h"
#include "status/status.h"

namespace {

// The records of --directories, byte for byte: NUL bytes end them and a
// path may hold any other byte. Every path in them comes from the
// configuration, or is a directory name of the fixed forms of the
// outbound trees ("<base>.zzz", "NNNNnnnn.pnt").
class RecordSink final : public quillmar::StreamSink {
 public:
  void write(quillmar::Stream, std::string_view text) override {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
      failed_ = true;
    }
  }
  // False when a record could not be written whole.
  bool finish() { return std::fflush(stdout) == 0 && !failed_; }

 private:
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmar;
  PosixFileSystem fs;
  PosixStreamSink streams;
  RecordSink records;
  const int code = runStatus(std::vector<std::string>(argv + 1, argv + argc),
                             fs, executablePath(), streams, records);
  return records.finish() ? code : 1;
}
