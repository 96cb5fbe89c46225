#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/signal_cleanup.h"
#include "platform/terminal.h"
#include "request/request.h"

int main(int argc, char** argv) {
  using namespace quillmar;
  // A run stopped by a signal leaves no busy flag or temporary file.
  installSignalCleanup();
  PosixFileSystem fs;
  PosixStreamSink streams;
  return runRequest(std::vector<std::string>(argv + 1, argv + argc), fs,
                    executablePath(), streams, errorsToTerminal());
}
