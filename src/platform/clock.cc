/*
 * Reads the system time, sleeps, and asks /proc for the path of the running program.
 */
#include "platform/clock.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace quillmar {

LocalTime SystemClock::now() {
  const std::time_t t = std::time(nullptr);
  struct tm parts {};
  ::localtime_r(&t, &parts);
  // struct tm counts years from 1900 and months from 0, so January, 0, becomes 1.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
          parts.tm_min,         parts.tm_sec,     parts.tm_wday};
}

std::int64_t SystemClock::secondsSinceEpoch() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

void SystemClock::wait(int milliseconds) {
  struct timespec left {
    milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L
  };
  // A signal cuts the sleep short and leaves the remaining time in `left`, so the loop sleeps just
  // the rest.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::string executablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // A result that fills the buffer may have been cut, so it is read again with twice the room.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quillmar
