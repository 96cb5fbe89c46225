/*
 * Asks the system for the process id and looks up login names, with the number as the fallback.
 */
#include "platform/process.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quillmar {

int processId() { return static_cast<int>(::getpid()); }

std::string userName(std::uint32_t uid) {
  std::vector<char> buffer(1024);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(static_cast<uid_t>(uid), &entry,
                                   buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles from 1024 bytes up to 1 MiB, then the
    // lookup gives up.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == 0 && found != nullptr && found->pw_name != nullptr &&
        found->pw_name[0] != '\0') {
      return found->pw_name;
    }
    return std::to_string(uid);
  }
}

}  // namespace quillmar
