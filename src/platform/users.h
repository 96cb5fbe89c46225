#pragma once

#include <cstdint>
#include <string>

namespace quillmar {

// Who runs the program.

// The login name of the user `uid`, or the number as text when it has
// none.
std::string userName(std::uint32_t uid);

}  // namespace quillmar
