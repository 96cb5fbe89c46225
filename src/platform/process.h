#pragma once

#include <cstdint>
#include <string>

namespace quillmar {

// The running process and the user it runs as.

int processId();

// The effective user id; 0 is root.
std::uint32_t effectiveUser();

// The login name of user `uid`, or the number as text when the user
// database does not know it.
std::string userName(std::uint32_t uid);

}  // namespace quillmar
