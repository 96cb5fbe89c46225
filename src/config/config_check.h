#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/settings.h"

namespace quillmar {

struct Session;

// A warning's text for standard error: "quillmar: warning: <text>" and a
// line end.
std::string warningLine(std::string_view text);

// MAXCOUNTER as a number, or ENDLESS.
std::string counterText(int maxCounter);

// The settings as the program understood them, one KEY=value line each in
// the order of the configuration keys: directories with their final
// separator, MAXCOUNTER as a number or ENDLESS, flags as ON or OFF,
// CLOFILE as CLO, FLO or NONE, BUSYWAIT in seconds. LOGFILE and the transfer key appear only
// when they are set.
std::string settingsListing(const Settings& settings);

// Adds a warning's text for each setting a later run could not use as
// meant: a relative path (it is taken from the current directory, which
// is another one under cron), and a directory or file the running user
// cannot write, or a directory it cannot list: where QUILLMAR.TMP and
// QUILLMAR.CNT are really written (the program directory `programDir`,
// "" being the current one, or where a working file's link leads), the
// outbound directory, the log file (or, when it does not exist yet, its
// directory), the transfer directory, and the inbound directory when
// received files are moved out of it.
void checkSettings(Session& session, const std::string& programDir,
                   std::vector<std::string>& warnings);

}  // namespace quillmar
