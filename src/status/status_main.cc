/*
 * Hands the arguments after the program name to runStatus with the real file system and streams;
 * its result becomes the exit code.
 */
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/terminal.h"
#include "status/status.h"

int main(int argc, char** argv) {
  using namespace quillmar;
  PosixFileSystem fs;
  PosixStreamSink streams;
  return runStatus(std::vector<std::string>(argv + 1, argv + argc), fs,
                   executablePath(), streams);
}
