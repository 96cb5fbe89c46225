// The session room: the record of one run (`Session`) with its settings,
// counters and log, and the working files every pass shares: the counter
// file, the pending-request file, the log and the information screen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bso/outbound_tree.h"
#include "counters/counter_table.h"
#include "platform/file_system.h"
#include "session/session_log.h"
#include "session/settings.h"

namespace quillmar {

class Console;
class Clock;

enum class SessionMode { None = 0, In = 1, Out = 2, Test = 3 };

enum class ExitCode { Normal = 0, BadParameter = 2, Failure = 100 };

// Results of the steps of a run. A failure has already been reported by
// the step that returns it; callers only pass it on.
enum class Result { Ok = 0, Failed = 1, NothingToDo = 50 };

inline constexpr const char* kVersion = "V1.15";
// The release of this package (the project's version), which the
// companion programs give for --version.
inline constexpr const char* kReleaseVersion = QUILLMAR_VERSION;
inline constexpr const char* kBuildDate = "Sep 27 1996";

// The four working files, next to the executable.
struct WorkingPaths {
  std::string configPath;
  std::string pendingPath;
  std::string exceptionPath;
  std::string counterPath;
};

// The working files in the directory of `executablePath` (the current
// directory when it has none).
WorkingPaths workingPaths(const std::string& executablePath);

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
  // The directory of the current request file when its header names one
  // of the outbound trees; none when it names no request file.
  std::optional<OutboundDir> currentDir;
  // The directories of request files the pass works in.
  OutboundList outbounds;
  // What the configuration check warned about (each a text without
  // "quillmar: warning: "): on standard error at the start of every run,
  // and in the log as "##WARNING: " lines once a pass opens it.
  std::vector<std::string> warnings;
};

}  // namespace quillmar
