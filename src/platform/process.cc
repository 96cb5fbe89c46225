/*
 * Answers questions about processes, the machine and its users from system calls, turning failures
 * into usable fallback values rather than errors.
 */
#include "platform/process.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quillmar {

int processId() { return static_cast<int>(::getpid()); }

bool processRuns(int pid) {
  if (pid <= 0) return true;  // never a single process
  const int error = errno;
  // Signal 0 delivers nothing and only checks the target; errno counts only when the call failed.
  const bool gone = ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
  errno = error;
  return !gone;
}

const std::string& hostName() {
  // Built on the first call and shared by all later ones.
  static const std::string name = [] {
    char buffer[256] = {};
    // The byte held back stays zero, so a truncated name still ends.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
    std::string text = buffer;
    for (char& c : text) {
      if (c <= ' ' || c >= 0x7f) c = '?';
    }
    return text;
  }();
  return name;
}

std::string userName(std::uint32_t uid) {
  std::vector<char> buffer(1024);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(static_cast<uid_t>(uid), &entry,
                                   buffer.data(), buffer.size(), &found);
    // The buffer doubles from 1024 up to 1048576 bytes, after which the number is returned.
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
