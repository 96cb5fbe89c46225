// The driver: one whole run of quillmar, from its parameter to its exit
// code; the top room, which may include every other.
#pragma once

#include <string>
#include <vector>

#include "session/session.h"

namespace quillmar {

// What a run gets from the machine.
struct Platform {
  FileSystem& fs;
  Console& console;
  Clock& clock;
  std::string executablePath;  // empty when unknown
  // Where binkd's configuration lives on this machine, as Debian's binkd
  // keeps it: the test mode points a configuration of INBOUND= and
  // OUTBOUND= to it.
  std::string machineBinkdConfig = "/etc/binkd/binkd.cfg";
};

// One whole run with the parameters after the program's own name.
ExitCode runSession(const std::vector<std::string>& parameters,
                    Platform& platform);

}  // namespace quillmar
