#pragma once

#include <cstdint>
#include <string>

namespace quillmar {

// The running process, and the names of users.

int processId();

// False only when the system says that no process `pid` exists (ESRCH);
// a process of another user, or one the system will not tell about,
// counts as running.
bool processRuns(int pid);

// The name of this machine as the system gives it, with bytes outside
// printable ASCII and blanks written as '?'; "" when it cannot be had.
const std::string& hostName();

// The login name of user `uid`, or the number as text when the user
// database does not know it.
std::string userName(std::uint32_t uid);

}  // namespace quillmar
