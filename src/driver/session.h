#pragma once

#include <map>
#include <string>

#include "config/settings.h"
#include "counters/counter_table.h"
#include "driver/session_log.h"
#include "platform/file_system.h"

namespace quillmar {

class Console;
class Clock;

enum class SessionMode { None = 0, In = 1, Out = 2, Test = 3 };

enum class ExitCode { Normal = 0, BadParameter = 2, Failure = 100 };

// Results of the steps of a run. A failure has already been reported by
// the step that returns it; callers only pass it on.
enum class Result { Ok = 0, Failed = 1, NothingToDo = 50 };

inline constexpr const char* kVersion = "V1.15";
inline constexpr const char* kBuildDate = "Sep 27 1996";

// The four working files, next to the executable.
struct WorkingPaths {
  std::string configPath;
  std::string pendingPath;
  std::string exceptionPath;
  std::string counterPath;
};

// Everything one run works with, handed to every operation that needs it.
struct Session {
  FileSystem& fs;
  Console& console;
  Clock& clock;
  WorkingPaths paths;
  SessionMode mode = SessionMode::None;
  Settings settings;
  CounterTable counters;
  SessionLog log;
  // The request file being worked on: the outbound directory followed by
  // a request file's name. Shown in row 7 of the screen.
  std::string currentRequestFile;
  // The files that transfers of this run wrote (paths as written), each
  // with the identity of the received file it is a copy of: a transfer
  // never replaces a file that an earlier one wrote.
  std::map<std::string, FileId> transferred;
};

}  // namespace quillmar
