#pragma once

#include <string>

#include "bso/binkd_config.h"

namespace quillmar {

enum class LogLevel { All = 1, ErrorsOnly = 2 };
enum class FlowMode { None = 0, Clo = 1, Flo = 2 };
enum class TransferMode { None = 0, Copy = 1, Move = 2 };

// Sentinel of `maxCounter`: missing files are requested again without end.
inline constexpr int kEndlessCounter = -1;

// How long a run waits in all, in seconds, for busy nodes and for another
// run, unless the configuration says otherwise; and the most it may say.
inline constexpr int kDefaultBusyWait = 60;
inline constexpr int kMaxBusyWait = 24 * 60 * 60;

// The configuration of a run, read once from QUILLMAR.CFG and then only
// read. The three directories end with the directory separator; other
// code appends names or patterns to them directly.
struct Settings {
  std::string inboundDir;
  std::string outboundDir;
  // BINKDCONFIG: binkd's configuration, whose domains give the outbound
  // trees and whose inbounds are used. Empty: the single outbound and
  // inbound of OUTBOUND and INBOUND.
  std::string binkdConfigPath;
  BinkdConfig binkd;
  // The inbound of unprotected sessions when it is another directory than
  // inboundDir (ends with the separator); empty otherwise.
  std::string nonsecureInboundDir;
  bool logEnabled = false;
  std::string logFile;  // exactly as written after the "="
  LogLevel logLevel = LogLevel::All;
  int maxCounter = kEndlessCounter;  // 1 to 999, or endless
  bool autoReorg = false;
  FlowMode flowMode = FlowMode::None;
  bool keepFileDate = false;
  int busyWait = kDefaultBusyWait;  // seconds, 0 to kMaxBusyWait
  TransferMode transferMode = TransferMode::None;
  std::string transferDir;
  // SENTDIR: where binkd's hook records each request file as binkd sends
  // it (ends with the separator); IN merges the records and removes them.
  // Empty: no hook.
  std::string sentDir;
};

}  // namespace quillmar
