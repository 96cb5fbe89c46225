#pragma once

#include <cstdint>
#include <string>

namespace quillmar {

// The running process, and the names of users.

int processId();

// The login name of user `uid`, or the number as text when the user
// database does not know it.
std::string userName(std::uint32_t uid);

}  // namespace quillmar
