#pragma once

#include <cstdint>
#include <string>

namespace quillmar {

// A local date and time as the calendar shows it.
struct LocalTime {
  int year = 1970;
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 = Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() = 0;
  // Seconds since 1970-01-01 00:00 UTC, to compare with file times.
  virtual std::int64_t secondsSinceEpoch() = 0;
  // Lets `milliseconds` pass.
  virtual void wait(int milliseconds) = 0;
};

class SystemClock final : public Clock {
 public:
  LocalTime now() override;
  std::int64_t secondsSinceEpoch() override;
  void wait(int milliseconds) override;
};

// The full path of the running program with symbolic links resolved;
// empty when the system cannot tell.
std::string executablePath();

}  // namespace quillmar
