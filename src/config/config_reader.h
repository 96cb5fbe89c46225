// The configuration room: reading QUILLMAR.CFG into the run's settings and
// checking what a later run could not use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/settings.h"

namespace quillmar {

struct Session;
class FileSystem;

// Outcome of reading the configuration file.
enum class ConfigStatus {
  Loaded = 0,
  Unreadable = 1,        // cannot be opened, or a read failed
  DirectoryMissing = 2,  // a configured directory does not exist
  KeyMissing = 100,      // no INBOUND or no OUTBOUND line
};

// Reads `path` into `session.settings`, checking each directory as its
// line is read. Messages go to standard output or standard error; nothing
// goes to the log. A failure is followed on standard error by a line that
// names the file and the reason (for a file of binkd's configuration that
// another user keeps to itself, with the way to run this run's command,
// "quillmar IN" say, as that user). With `warnings`, each line that is
// ignored or read other than it probably meant adds a warning's text
// (without "quillmar: warning: " and line end); nothing is printed for
// them.
ConfigStatus loadSettings(Session& session, const std::string& path,
                          std::vector<std::string>* warnings = nullptr);

// Reads the configuration as quillmar does, for its companion programs:
// nothing reaches a stream. False, with the file and the reason of the
// failure. A file of binkd's configuration that another user keeps to
// itself is named with the way to run `command` (the program's name and
// arguments, as the sysop typed them) as that user.
bool loadSettingsQuietly(FileSystem& fs, const std::string& configPath,
                         Settings& settings, std::string& failedPath,
                         std::string& reason, const std::string& command = "");

// True when an entry named `name` exists (status line "Searching for
// directory..."); a plain file of that name passes too.
bool directoryExists(Session& session, const std::string& name);

// MAXCOUNTER's rule: the leading decimal integer (after blanks and one
// sign), 999 at most, endless for 0 or less or no number.
int parseMaxCounter(std::string_view value);

// BUSYWAIT's rule: a whole number of seconds from 0 to kMaxBusyWait
// (blanks around it and a "+" before it allowed); nothing for any other
// value, which leaves the default.
std::optional<int> parseBusyWait(std::string_view value);

}  // namespace quillmar
