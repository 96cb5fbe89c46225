/*
 * Looks a user id up in the system's account database and falls back to the number in decimal.
 */
#include "platform/users.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace quillmar {

std::string userName(std::uint32_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown id also returns 0, so `found` must be checked too.
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(),
                   buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

}  // namespace quillmar
