/*
 * Supplies what the fuzz targets share: a sink that collects console text in memory, a clock that
 * stands still, a view of the raw input, and a check that aborts the process. Abort is what turns
 * a failed condition into a crash the fuzzer can record.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"

namespace quillmar::fuzzing {

// Standard output and standard error go nowhere.
class NullSink final : public StreamSink {
 public:
  void write(Stream stream, std::string_view text) override {
    (stream == Stream::Err ? err : out).append(text);
  }
  std::string out, err;
};

class FixedClock final : public Clock {
 public:
  // Both clock readings are constants, so an input behaves the same way on every run.
  LocalTime now() override { return {2026, 12, 16, 9, 5, 7, 3}; }
  std::int64_t secondsSinceEpoch() override { return 1797411907; }
  // Time passes without waiting.
  void wait(int) override {}
};

// The view points into the fuzzer's own buffer without copying it, and may hold NUL bytes.
inline std::string_view inputText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken promise: the fuzzer keeps the input that showed it.
#define FUZZ_CHECK(condition)                                                  \
  do {                                                                         \
    if (!(condition)) {                                                        \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, \
                   __LINE__);                                                  \
      std::abort();                                                            \
    }                                                                          \
  } while (false)

}  // namespace quillmar::fuzzing
