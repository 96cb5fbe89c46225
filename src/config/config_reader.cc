#include "config/config_reader.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bso/binkd_config.h"
#include "config/config_check.h"
#include "console/screen.h"
#include "bso/request_line.h"
#include "console/text_format.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_file.h"
#include "session/session.h"

namespace quillmar {
namespace {

// A configuration line is read with its line feed, 149 characters at most;
// a longer line comes in pieces, each parsed as a line of its own.
constexpr std::size_t kLineLength = 149;

enum class Key {
  BinkdConfigKey,
  Inbound,
  Outbound,
  LogFile,
  LogLevelKey,
  MaxCounter,
  AutoReorg,
  CloFile,
  NewDate,
  BusyWait,
  SentDir,
  CopyFiles,
  MoveFiles,
  Unknown
};

struct KeyName {
  const char* name;
  Key key;
};
// clang-format off
constexpr KeyName kKeys[] = {
    {"BINKDCONFIG", Key::BinkdConfigKey},
    {"INBOUND", Key::Inbound},        {"OUTBOUND", Key::Outbound},
    {"LOGFILE", Key::LogFile},        {"LOGLEVEL", Key::LogLevelKey},
    {"MAXCOUNTER", Key::MaxCounter},  {"AUTOREORG", Key::AutoReorg},
    {"CLOFILE", Key::CloFile},        {"NEWDATE", Key::NewDate},
    {"BUSYWAIT", Key::BusyWait},      {"SENTDIR", Key::SentDir},
    {"COPYFILES", Key::CopyFiles},    {"MOVEFILES", Key::MoveFiles},
};
// clang-format on

Key keyOf(std::string_view key) {
  // The key is compared whole and untrimmed, so "CLOFILE =FLO" has the key "CLOFILE " and is
  // unknown.
  for (const KeyName& e : kKeys) {
    if (equalsIgnoringCase(key, e.name)) return e.key;
  }
  return Key::Unknown;
}

const char* nameOf(Key key) {
  for (const KeyName& e : kKeys) {
    if (e.key == key) return e.name;
  }
  return "";
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
  return v;
}

bool isOneOf(std::string_view value, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (equalsIgnoringCase(value, w)) return true;
  }
  return false;
}

// A MAXCOUNTER value that reads as what it spells: ENDLESS, or a whole
// number from 1 to 999, with a "+" or leading zeros at most ("+2" and
// "0099" read as 2 and 99). "3x", "1000", "0" or "abc" read as something
// else.
bool plainCounter(std::string_view value) {
  if (equalsIgnoringCase(value, "ENDLESS")) return true;
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
  // With the leading zeros gone, more than three digits means more than 999: "0099" passes as "99"
  // and "1000" fails.
  if (value.empty() || value.size() > 3) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
  }
  // Turns down the one value of digits still left that is out of range, "0", which parseMaxCounter
  // reads as endless.
  return parseMaxCounter(value) > 0;
}

// Collects the warnings about one line of the file, when asked for them.
struct LineWarnings {
  // Null when the caller wants no warnings; add then does nothing, so callers need not test for
  // it.
  std::vector<std::string>* out;
  // Held by reference, so the string must outlive this object; loadSettings makes a new one for
  // each piece.
  const std::string& path;
  int line;
  void add(const std::string& text) const {
    if (out != nullptr) {
      out->push_back(path + " line " + std::to_string(line) + ": " + text);
    }
  }
};

// Values that a run takes other than they probably mean: blanks around
// them, or a word the key does not know (and what it is taken as).
void warnAboutValue(const LineWarnings& w, Key key, std::string_view value,
                    const Settings& set) {
  const std::string quoted = std::string(nameOf(key)) + " value \"" +
                             std::string(value) + "\"";
  // This test is for every known key and does not end the function: "AUTOREORG=ON " gets this
  // warning and also the one that it is taken as OFF.
  if (!value.empty() && (isBlank(value.front()) || isBlank(value.back()))) {
    w.add(quoted + " has blanks before or after it");
  }
  switch (key) {
    case Key::LogLevelKey:
      if (!isOneOf(value, {"ALL", "ERROR"})) {
        w.add(quoted + " is neither ALL nor ERROR; taken as ALL");
      }
      break;
    case Key::MaxCounter:
      // Trimmed because parseMaxCounter does not mind such blanks either; " 7" then gets the
      // warning about blanks alone.
      if (!plainCounter(trimmed(value))) {
        // Quotes the stored result, so the value must be in `set` before this function is called.
        w.add(quoted + " is no number from 1 to 999 nor ENDLESS; taken as " +
              counterText(set.maxCounter));
      }
      break;
    case Key::AutoReorg:
      if (!isOneOf(value, {"ON", "OFF"})) {
        w.add(quoted + " is neither ON nor OFF; taken as OFF");
      }
      break;
    case Key::CloFile:
      if (!isOneOf(value, {"CLO", "FLO", "NONE"})) {
        w.add(quoted + " is neither CLO nor FLO; taken as NONE");
      }
      break;
    case Key::BusyWait:
      if (!parseBusyWait(value)) {
        w.add(quoted + " is no number of seconds from 0 to " +
              std::to_string(kMaxBusyWait) + "; taken as " +
              std::to_string(set.busyWait));
      }
      break;
    default:
      break;
  }
}

// The keys that name a directory: where it is stored, the transfer mode it
// selects (None: leaves the mode alone) and the message when it is missing.
struct DirectoryKey {
  Key key;
  // A pointer to the member, which lets COPYFILES and MOVEFILES share transferDir; the later line
  // decides both directory and mode.
  std::string Settings::*field;
  TransferMode mode;
  const char* message;
};

// The table is static, so the pointer stays valid after the return. Null sends loadSettings on to
// its switch.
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

// Stores the directory of a directory key and tests it. False (message
// and reason given) when it does not exist.
bool takeDirectory(Session& s, const std::string& configPath, Key key,
                   std::string_view value, std::string& field,
                   const char* message) {
  // Stored with the final separator, which other code relies on when it appends names, but looked
  // up without it. The field keeps the new value even when the test fails.
  field = withSeparator(value);
  const std::string tested = field.substr(0, field.size() - 1);
  // Cleared so that a 0 afterwards means the lookup gave no reason; the message then says "not
  // found".
  errno = 0;
  if (directoryExists(s, tested)) return true;
  // Saved before the message is written, since writing may change errno.
  const int error = errno;
  s.console.write(Stream::Out, format(message, {tested}));
  // An empty name leaves no path to blame, so the configuration file and the key are named
  // instead.
  if (tested.empty()) {
    explainFailure(s, configPath,
                   std::string(nameOf(key)) + "= names no directory");
  } else {
    explainFailure(s, tested, error != 0 ? reasonText(error) : "not found");
  }
  return false;
}


// The command line of a run of quillmar in `mode`, as a sysop types it.
std::string commandOf(SessionMode mode) {
  switch (mode) {
    case SessionMode::In:
      return "quillmar IN";
    case SessionMode::Out:
      return "quillmar OUT";
    case SessionMode::Test:
      return "quillmar JLL";
    default:
      return "";
  }
}

// Begins the note that follows the reason when a file of binkd's
// configuration belongs to a user who keeps it to itself.
constexpr std::string_view kBelongsTo = "; it belongs to ";

// What follows the reason when a file of binkd's configuration may not be
// read: whose it is and, for another user's (Debian keeps the node
// passwords in binkd.inc, ftn's alone), how to run `command` as that user.
// Empty for any other failure.
std::string unreadableNote(Session& s, const BinkdConfigFailure& failure,
                           const std::string& command) {
  FileAccess file;
  if (failure.reason != std::strerror(EACCES) ||
      !s.fs.access(failure.path, file) || file.owner == s.fs.userId()) {
    return "";
  }
  const std::string user = userName(file.owner);
  std::string note = std::string(kBelongsTo) + user;
  if (file.owner == 0) return note;
  note += ": run as " + user;
  if (!command.empty()) {
    note += " (runuser -u " + user + " -- " + command + ")";
  }
  return note;
}

// Takes the inbounds and the outbound trees from binkd's configuration and
// tests the inbounds and the default outbound as INBOUND and OUTBOUND are
// tested. False (message and reason given) when the file cannot be used;
// a file another user keeps to itself is named with the way to run
// `command` as that user.
bool takeBinkdConfig(Session& s, const std::string& configPath,
                     bool inboundSeen, bool outboundSeen,
                     std::vector<std::string>* warnings,
                     const std::string& command) {
  Settings& set = s.settings;
  BinkdConfigFailure failure;
  if (!readBinkdConfig(s.fs, set.binkdConfigPath, set.binkd, failure)) {
    s.console.write(Stream::Out,
                    format("\nError: binkd configuration cannot be used: %s !\n",
                           {set.binkdConfigPath}));
    explainFailure(s, failure.path,
                   failure.reason + unreadableNote(s, failure, command));
    return false;
  }
  const BinkdConfig& b = set.binkd;
  const Domain* d = findDomain(b, "");
  if (!takeDirectory(s, configPath, Key::Inbound, b.inbound, set.inboundDir,
                     "\nError: Inbounddirectory does not exist: %s !\n") ||
      !takeDirectory(s, configPath, Key::Inbound, b.inboundNonsecure,
                     set.nonsecureInboundDir,
                     "\nError: Inbounddirectory does not exist: %s !\n") ||
      !takeDirectory(s, configPath, Key::Outbound, d->parentDir + d->baseName,
                     set.outboundDir,
                     "\nError: Outbounddirectory does not exist: %s !\n")) {
    return false;
  }
  if (set.nonsecureInboundDir == set.inboundDir) set.nonsecureInboundDir.clear();
  if (warnings != nullptr) {
    if (inboundSeen) {
      warnings->push_back(configPath +
                          ": INBOUND= is set as well as BINKDCONFIG=; the "
                          "inbound and inbound-nonsecure of " +
                          set.binkdConfigPath + " are used");
    }
    if (outboundSeen) {
      warnings->push_back(configPath +
                          ": OUTBOUND= is set as well as BINKDCONFIG=; the "
                          "domains of " +
                          set.binkdConfigPath + " are used");
    }
  }
  return true;
}

// Keeps what the configuration reader writes; nothing reaches a stream.
class TextSink final : public StreamSink {
 public:
  // Both streams go into one text in the order of writing, so configFailure can find the reason
  // line among the messages.
  void write(Stream, std::string_view text) override { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Why the configuration reader failed: its own reason line ("quillmar:
// <path>: <reason>") when it gave one, else its message as one line
// about the configuration file.
void configFailure(const std::string& configPath, const std::string& text,
                   std::string& failedPath, std::string& reason) {
  failedPath = configPath;
  reason.clear();
  const std::string_view prefix = "quillmar: ";
  for (const std::string& line : wholeLines(text)) {
    const std::string_view l = withoutLineEnd(line);
    if (l.substr(0, prefix.size()) == prefix) {
      // The path may hold ": " itself; the reason does only in the note
      // on whose a file is.
      const std::string_view rest = l.substr(prefix.size());
      const std::size_t cut = rest.rfind(": ", rest.find(kBelongsTo));
      if (cut != std::string_view::npos) {
        failedPath = std::string(rest.substr(0, cut));
        reason = std::string(rest.substr(cut + 2));
        return;
      }
    }
    if (l.empty()) continue;
    if (!reason.empty()) reason += "; ";
    reason += l;
  }
  if (reason.empty()) reason = "cannot be used";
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
  // One sign at most: in "+-3" the "-" is no digit, so no number is found and the result is
  // endless.
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  long long number = 0;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
    // Stops growing beyond a million but still passes over the digits, so a long value cannot
    // overflow: "123456789012" stays at 1234567 and becomes 999 below.
    if (number < 1000000) number = number * 10 + (value[i] - '0');
    ++i;
  }
  if (negative) number = -number;
  if (number >= 1000) number = 999;
  // Catches negative numbers, 0 and a value without digits, which leaves `number` at 0.
  if (number <= 0) return kEndlessCounter;
  return static_cast<int>(number);
}

std::optional<int> parseBusyWait(std::string_view value) {
  value = trimmed(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  // Nine digits fit an int, so the sum below cannot overflow. Leading zeros count towards the
  // nine: "0000000005" is turned down.
  if (value.empty() || value.size() > 9) return std::nullopt;
  int seconds = 0;
  for (char c : value) {
    // Unlike parseMaxCounter, one character that is no digit spoils the whole value: "5s" gives
    // nothing, not 5.
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds > kMaxBusyWait) return std::nullopt;
  return seconds;
}

bool directoryExists(Session& session, const std::string& name) {
  showStatus(session.console, "Searching for directory...");
  return entryExists(session.fs, name);
}

namespace {

// loadSettings, with the command line that a failure may tell the sysop
// to run as another user.
ConfigStatus readSettings(Session& s, const std::string& path,
                          std::vector<std::string>* warnings,
                          const std::string& command) {
  showStatus(s.console, "Reading configfile...");
  std::string text;
  errno = 0;
  const ReadStatus read = readTextFile(s.fs, path, text);
  const int error = errno;
  switch (read) {
    case ReadStatus::Ok:
      break;
    case ReadStatus::OpenFailed:
      s.console.write(Stream::Err, "\nUnable to open the configfile\n");
      explainFailure(s, path, reasonText(error));
      return ConfigStatus::Unreadable;
    case ReadStatus::ReadFailed:
      s.console.write(Stream::Err, "\nError while reading the configfile\n");
      explainFailure(s, path, reasonText(error));
      return ConfigStatus::Unreadable;
  }

  Settings& set = s.settings;
  bool inboundSeen = false, outboundSeen = false;
  std::string logLevelValue;
  PieceReader reader(text);
  std::string line;
  // The line of the file a piece stands on, as an editor counts lines.
  int lineNumber = 0;
  bool newLine = true;
  while (reader.next(kLineLength, line)) {
    if (newLine) ++lineNumber;
    newLine = line.back() == '\n';
    if (line[0] == ';') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, equals);
    std::string_view value = std::string_view(line).substr(equals + 1);
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);

    const Key found = keyOf(key);
    const LineWarnings notes{warnings, path, lineNumber};
    if (found == Key::Unknown) {
      notes.add("\"" + std::string(key) +
                "\" is no configuration key; the line is ignored");
      continue;
    }
    inboundSeen = inboundSeen || found == Key::Inbound;
    outboundSeen = outboundSeen || found == Key::Outbound;
    if (const DirectoryKey* d = directoryKey(found)) {
      if (d->mode != TransferMode::None) set.transferMode = d->mode;
      if (!takeDirectory(s, path, found, value, set.*(d->field), d->message)) {
        return ConfigStatus::DirectoryMissing;
      }
      warnAboutValue(notes, found, value, set);
      continue;
    }
    switch (found) {
      case Key::BinkdConfigKey:
        set.binkdConfigPath = std::string(value);
        break;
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
      case Key::BusyWait:
        set.busyWait = parseBusyWait(value).value_or(kDefaultBusyWait);
        break;
      case Key::SentDir:
        // The hook makes the directory; until then it holds no records.
        set.sentDir = value.empty() ? std::string() : withSeparator(value);
        break;
      default:
        break;
    }
    warnAboutValue(notes, found, value, set);
  }

  if (!set.binkdConfigPath.empty()) {
    if (!takeBinkdConfig(s, path, inboundSeen, outboundSeen, warnings,
                         command)) {
      return ConfigStatus::DirectoryMissing;
    }
    inboundSeen = outboundSeen = true;
  }
  if (!inboundSeen) {
    s.console.write(Stream::Out,
                    "Error while reading the configfile:INBOUNDDIRECTORY\n");
    explainFailure(s, path, "no INBOUND= line");
    return ConfigStatus::KeyMissing;
  }
  if (!outboundSeen) {
    s.console.write(Stream::Out,
                    "Error while reading the configfile:OUTBOUNDDIRECTORY\n");
    explainFailure(s, path, "no OUTBOUND= line");
    return ConfigStatus::KeyMissing;
  }
  set.logLevel = equalsIgnoringCase(logLevelValue, "ERROR")
                     ? LogLevel::ErrorsOnly
                     : LogLevel::All;
  return ConfigStatus::Loaded;
}

}  // namespace

ConfigStatus loadSettings(Session& s, const std::string& path,
                          std::vector<std::string>* warnings) {
  return readSettings(s, path, warnings, commandOf(s.mode));
}

bool loadSettingsQuietly(FileSystem& fs, const std::string& configPath,
                         Settings& settings, std::string& failedPath,
                         std::string& reason, const std::string& command) {
  TextSink sink;
  Console console(sink);
  SystemClock clock;
  Session session{fs, console, clock, {}};
  errno = 0;
  const ConfigStatus config =
      readSettings(session, configPath, nullptr, command);
  if (config == ConfigStatus::Loaded) {
    settings = session.settings;
    return true;
  }
  const int error = errno;
  configFailure(configPath, sink.text(), failedPath, reason);
  if (config == ConfigStatus::Unreadable && failedPath == configPath &&
      error != 0 && sink.text().find("quillmar: ") == std::string::npos) {
    reason = reasonText(error);
  }
  return false;
}

}  // namespace quillmar
