#pragma once

#include <string>
#include <vector>

#include "driver/session.h"

namespace quillmar {

// What a run gets from the machine.
struct Platform {
  FileSystem& fs;
  Console& console;
  Clock& clock;
  std::string executablePath;  // empty when unknown
};

// The working files in the directory of `executablePath` (the current
// directory when it has none).
WorkingPaths workingPaths(const std::string& executablePath);

// One whole run with the parameters after the program's own name.
ExitCode runSession(const std::vector<std::string>& parameters,
                    Platform& platform);

}  // namespace quillmar
