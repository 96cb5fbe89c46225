#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/signal_cleanup.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  using namespace quillmar;
  // A run stopped by a signal leaves no busy flag or temporary file.
  installSignalCleanup();
  PosixFileSystem fs;
  SystemClock clock;
  PosixStreamSink streams;
  const TerminalCheck terminal = checkTerminal();
  TerminalRenderer renderer(1);
  Console console(streams, terminal.screen ? &renderer : nullptr,
                  terminal.errorsOnScreen);
  Platform platform{fs, console, clock, executablePath()};
  // Where the test mode looks for binkd's configuration; the tests point
  // it into their scratch directories. Only looked at, never read.
  if (const char* binkd = std::getenv("QUILLMAR_MACHINE_BINKD_CONFIG")) {
    platform.machineBinkdConfig = binkd;
  }
  const ExitCode code =
      runSession(std::vector<std::string>(argv + 1, argv + argc), platform);
  console.finish();
  return static_cast<int>(code);
}
