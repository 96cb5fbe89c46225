/*
 * Splits the executable's path and joins its directory to four names, ordered as WorkingPaths
 * declares its fields.
 */
#include "session/session.h"

#include "platform/paths.h"

namespace quillmar {

WorkingPaths workingPaths(const std::string& executablePath) {
  std::string dir, name;
  splitPath(executablePath, dir, name);
  return {dir + "QUILLMAR.CFG", dir + "QUILLMAR.TMP", dir + "QUILLMAR.EXC",
          dir + "QUILLMAR.CNT"};
}

}  // namespace quillmar
