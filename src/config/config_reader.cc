#include "config/config_reader.h"

#include "console/screen.h"
#include "console/text_format.h"
#include "driver/session.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace quillmar {
namespace {

// A configuration line is read with its line feed, 149 characters at most;
// a longer line comes in pieces, each parsed as a line of its own.
constexpr std::size_t kLineLength = 149;

enum class Key {
  Inbound,
  Outbound,
  LogFile,
  LogLevelKey,
  MaxCounter,
  AutoReorg,
  CloFile,
  NewDate,
  CopyFiles,
  MoveFiles,
  Unknown
};

Key keyOf(std::string_view key) {
  struct Entry {
    const char* name;
    Key key;
  };
  // clang-format off
  static constexpr Entry kKeys[] = {
      {"INBOUND", Key::Inbound},        {"OUTBOUND", Key::Outbound},
      {"LOGFILE", Key::LogFile},        {"LOGLEVEL", Key::LogLevelKey},
      {"MAXCOUNTER", Key::MaxCounter},  {"AUTOREORG", Key::AutoReorg},
      {"CLOFILE", Key::CloFile},        {"NEWDATE", Key::NewDate},
      {"COPYFILES", Key::CopyFiles},    {"MOVEFILES", Key::MoveFiles},
  };
  // clang-format on
  for (const Entry& e : kKeys) {
    if (equalsIgnoringCase(key, e.name)) return e.key;
  }
  return Key::Unknown;
}

// The keys that name a directory: where it is stored, the transfer mode it
// selects (None: leaves the mode alone) and the message when it is missing.
struct DirectoryKey {
  Key key;
  std::string Settings::*field;
  TransferMode mode;
  const char* message;
};

const DirectoryKey* directoryKey(Key key) {
  // clang-format off
  static const DirectoryKey kDirectoryKeys[] = {
      {Key::Inbound, &Settings::inboundDir, TransferMode::None,
       "\nError: Inbounddirectory does not exist: %s !\n"},
      {Key::Outbound, &Settings::outboundDir, TransferMode::None,
       "\nError: Outbounddirectory does not exist: %s !\n"},
      {Key::CopyFiles, &Settings::transferDir, TransferMode::Copy,
       "\nError: Copydirectory does not exist: %s !\n"},
      {Key::MoveFiles, &Settings::transferDir, TransferMode::Move,
       "\nError: Movedirectory does not exist: %s !\n"},
  };
  // clang-format on
  for (const DirectoryKey& d : kDirectoryKeys) {
    if (d.key == key) return &d;
  }
  return nullptr;
}

std::string withSeparator(std::string_view value) {
  std::string dir(value);
  if (dir.empty() || dir.back() != kSeparator) dir += kSeparator;
  return dir;
}

// Stores the directory of a directory key and tests it. False (message
// given) when it does not exist.
bool takeDirectory(Session& s, std::string_view value, std::string& field,
                   const char* message) {
  field = withSeparator(value);
  const std::string tested = field.substr(0, field.size() - 1);
  if (directoryExists(s, tested)) return true;
  s.console.write(Stream::Out, format(message, {tested}));
  return false;
}

}  // namespace

int parseMaxCounter(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t' ||
                              value[i] == '\n' || value[i] == '\v' ||
                              value[i] == '\f' || value[i] == '\r')) {
    ++i;
  }
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  long long number = 0;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
    if (number < 1000000) number = number * 10 + (value[i] - '0');
    ++i;
  }
  if (negative) number = -number;
  if (number >= 1000) number = 999;
  if (number <= 0) return kEndlessCounter;
  return static_cast<int>(number);
}

bool directoryExists(Session& session, const std::string& name) {
  showStatus(session.console, "Searching for directory...");
  return entryExists(session.fs, name);
}

ConfigStatus loadSettings(Session& s, const std::string& path) {
  showStatus(s.console, "Reading configfile...");
  std::string text;
  switch (readTextFile(s.fs, path, text)) {
    case ReadStatus::Ok:
      break;
    case ReadStatus::OpenFailed:
      s.console.write(Stream::Err, "\nUnable to open the configfile\n");
      return ConfigStatus::Unreadable;
    case ReadStatus::ReadFailed:
      s.console.write(Stream::Err, "\nError while reading the configfile\n");
      return ConfigStatus::Unreadable;
  }

  Settings& set = s.settings;
  bool inboundSeen = false, outboundSeen = false;
  std::string logLevelValue;
  PieceReader reader(text);
  std::string line;
  while (reader.next(kLineLength, line)) {
    if (line[0] == ';') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, equals);
    std::string_view value = std::string_view(line).substr(equals + 1);
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);

    const Key found = keyOf(key);
    inboundSeen = inboundSeen || found == Key::Inbound;
    outboundSeen = outboundSeen || found == Key::Outbound;
    if (const DirectoryKey* d = directoryKey(found)) {
      if (d->mode != TransferMode::None) set.transferMode = d->mode;
      if (!takeDirectory(s, value, set.*(d->field), d->message)) {
        return ConfigStatus::DirectoryMissing;
      }
      continue;
    }
    switch (found) {
      case Key::LogFile:
        set.logFile = std::string(value);
        set.logEnabled = true;
        break;
      case Key::LogLevelKey:
        logLevelValue = std::string(value);
        break;
      case Key::MaxCounter:
        set.maxCounter = parseMaxCounter(value);
        break;
      case Key::AutoReorg:
        set.autoReorg = equalsIgnoringCase(value, "ON");
        break;
      case Key::CloFile:
        set.flowMode = equalsIgnoringCase(value, "CLO")   ? FlowMode::Clo
                       : equalsIgnoringCase(value, "FLO") ? FlowMode::Flo
                                                          : FlowMode::None;
        break;
      case Key::NewDate:
        // "ON" means the transferred file gets the date of the copy.
        set.keepFileDate = !equalsIgnoringCase(value, "ON");
        break;
      default:
        break;
    }
  }

  if (!inboundSeen) {
    s.console.write(Stream::Out,
                    "Error while reading the configfile:INBOUNDDIRECTORY\n");
    return ConfigStatus::KeyMissing;
  }
  if (!outboundSeen) {
    s.console.write(Stream::Out,
                    "Error while reading the configfile:OUTBOUNDDIRECTORY\n");
    return ConfigStatus::KeyMissing;
  }
  set.logLevel = equalsIgnoringCase(logLevelValue, "ERROR")
                     ? LogLevel::ErrorsOnly
                     : LogLevel::All;
  return ConfigStatus::Loaded;
}

}  // namespace quillmar
