/*
 * Looks for settings that would fail or mislead a later run, and prints settings back as
 * configuration text. checkSettings drives the checks: working files first, then the inbound and
 * outbound directories, from binkd's configuration when one is named, then the log, the sent
 * records and the transfer directory. Each check appends to the caller's `warnings` and lets the
 * next one run, so one call can report several troubles. The checks take the reason for a failure
 * from errno, which they clear just before the calls that may set it.
 */
#include "config/config_check.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "bso/outbound_tree.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/write_access.h"
#include "session/session.h"

namespace quillmar {
namespace {

// An empty path does not count as relative, so a setting without a value draws no warning here.
bool isRelative(const std::string& path) {
  return !path.empty() && path[0] != kSeparator;
}

void warnIfRelative(const char* key, const std::string& value,
                    std::vector<std::string>& warnings) {
  if (!isRelative(value)) return;
  warnings.push_back(
      std::string(key) + "=" + value +
      ": a relative path, taken from the current directory, which is another "
      "one under cron or a timer");
}

// `error` is an errno value, passed as a number so that building the text cannot change it. An
// empty path is shown as ".", the current directory.
void warnUnwritable(const std::string& what, const std::string& path,
                    int error, std::vector<std::string>& warnings,
                    const char* problem = "cannot be written") {
  warnings.push_back(what + " " + (path.empty() ? "." : path) + ": " +
                     problem + ": " + reasonText(error));
}

// The directory `dir` (as configured, letter case of existing names
// ignored) lets the running user make and remove files in it, and list
// it: a run looks for its files there, and for leftovers of a crash.
void checkDirectory(Session& s, const std::string& what,
                    const std::string& dir,
                    std::vector<std::string>& warnings) {
  // Cleared so that a value left by an earlier call is not given as the reason.
  errno = 0;
  const std::optional<std::string> resolved = resolvePath(s.fs, dir);
  if (!resolved || !canWriteInDirectory(*resolved)) {
    warnUnwritable(what, dir, errno, warnings);
    // One directory gives one warning at most: listing is tried only where writing is possible.
    return;
  }
  errno = 0;
  if (!canListDirectory(*resolved)) {
    warnUnwritable(what, dir, errno, warnings, "cannot be listed");
  }
}

// The directories the working files are really written in: a rewrite
// replaces the file a working file's link points to, so a program
// directory only root may write is no trouble when QUILLMAR.TMP and
// QUILLMAR.CNT link elsewhere. Each directory is checked once, named as
// the program directory or as the directory of the working file that
// leads there.
void checkWorkingFileDirectories(Session& s, const std::string& programDir,
                                 std::vector<std::string>& warnings) {
  std::vector<std::string> checked;
  // The two files are followed separately, as each may be a link to a different place.
  for (const std::string* path : {&s.paths.pendingPath, &s.paths.counterPath}) {
    errno = 0;
    const std::optional<std::string> target =
        replacementTarget(s.fs, *path, Links::Follow);
    if (!target) {
      warnUnwritable("working file", *path, errno, warnings);
      // A working file whose target cannot be found does not keep the other one from being
      // checked.
      continue;
    }
    std::string dir, name, workingName;
    splitPath(*target, dir, name);
    // Directories are compared as text. With both working files in one directory, the second pass
    // stops here and the warning is not given twice.
    if (std::find(checked.begin(), checked.end(), dir) != checked.end()) {
      continue;
    }
    checked.push_back(dir);
    // Only `workingName` matters from this split; `name` merely takes the directory part. The
    // message names the working file as configured, not the file its link leads to.
    splitPath(*path, name, workingName);
    checkDirectory(s,
                   dir == programDir ? "program directory"
                                     : "directory of " + workingName,
                   dir, warnings);
  }
}

// Needs a log file that can be written or, when there is none yet, a directory in which it can be
// made.
void checkLogFile(Session& s, std::vector<std::string>& warnings) {
  const std::string& log = s.settings.logFile;
  if (log.empty()) {
    warnings.push_back("LOGFILE= is empty: no log can be opened");
    return;
  }
  errno = 0;
  const std::optional<std::string> resolved = resolvePath(s.fs, log);
  if (!resolved) {
    warnUnwritable("log file", log, errno, warnings);
    return;
  }
  // For an existing file its own permissions decide, and its directory is not looked at.
  if (s.fs.kind(*resolved) != FileKind::Missing) {
    errno = 0;
    if (!canWriteFile(*resolved)) {
      warnUnwritable("log file", log, errno, warnings);
    }
    return;
  }
  std::string dir, name;
  splitPath(*resolved, dir, name);
  errno = 0;
  if (!canWriteInDirectory(dir)) {
    warnUnwritable("directory of the log file", dir, errno, warnings);
  }
}

// The same test as warnIfRelative, for paths that come from binkd's configuration and so have no
// KEY= to be quoted with.
void warnIfRelativeIn(const std::string& what, const std::string& path,
                      std::vector<std::string>& warnings) {
  if (!isRelative(path)) return;
  warnings.push_back(
      what + " " + path +
      ": a relative path, taken from the current directory, which is another "
      "one under cron or a timer");
}

// With binkd's configuration: its path, both inbounds and every directory
// of request files of every domain.
void checkBinkdTrees(Session& s, std::vector<std::string>& warnings) {
  const Settings& set = s.settings;
  warnIfRelative("BINKDCONFIG", set.binkdConfigPath, warnings);
  const bool moving = set.transferMode == TransferMode::Move;
  for (const std::string* dir : {&set.inboundDir, &set.nonsecureInboundDir}) {
    // The nonsecure inbound is empty when binkd's configuration gives the same directory for both,
    // as the configuration reader clears it then; skipping it avoids a second round of the same
    // warnings.
    if (dir->empty()) continue;
    warnIfRelativeIn("inbound directory", *dir, warnings);
    // Write access to an inbound matters only when files are moved, because moving takes them out
    // of it.
    if (moving) checkDirectory(s, "inbound directory", *dir, warnings);
  }
  OutboundList list;
  std::string failedDir;
  errno = 0;
  // A failed listing is reported but does not end the checks: the loops below go through whatever
  // `list` holds.
  if (!listOutbounds(s.fs, set.outboundDir, &set.binkd, list, failedDir)) {
    warnings.push_back(failedDir + ": cannot be listed: " + reasonText(errno));
  }
  for (const std::string& link : list.untrustedLinks) {
    warnings.push_back(untrustedLinkText(link));
  }
  for (const Domain& d : set.binkd.domains) {
    // An alias has no outbound of its own to report; the domain it stands for is in the same list.
    if (d.aliasFor.empty()) {
      warnIfRelativeIn("outbound of domain " + d.name,
                       d.parentDir + d.baseName + kSeparator, warnings);
    }
  }
  for (const OutboundDir& dir : list.dirs) {
    checkDirectory(s, "outbound directory", dir.dir, warnings);
  }
}

}  // namespace

std::string warningLine(std::string_view text) {
  std::string line = "quillmar: warning: ";
  line += text;
  line += '\n';
  return line;
}

// Zero and negative numbers mean no limit: 99 gives "99", 0 gives "ENDLESS".
std::string counterText(int maxCounter) {
  return maxCounter > 0 ? std::to_string(maxCounter) : std::string("ENDLESS");
}

std::string settingsListing(const Settings& set) {
  const auto onOff = [](bool on) { return on ? "ON" : "OFF"; };
  std::string out;
  // INBOUND and OUTBOUND are written as keys only without BINKDCONFIG. With it, the reader takes
  // the directories from binkd's file and would warn about the extra keys if the listing were read
  // back.
  if (set.binkdConfigPath.empty()) {
    out += "INBOUND=" + set.inboundDir + "\n";
    out += "OUTBOUND=" + set.outboundDir + "\n";
  } else {
    // What binkd's configuration gave, as comment lines, so the listing
    // stays a configuration.
    out += "BINKDCONFIG=" + set.binkdConfigPath + "\n";
    // The reader skips a line whose first character is ";", so these lines inform without setting
    // anything.
    out += "; inbound " + set.inboundDir + "\n";
    if (!set.nonsecureInboundDir.empty()) {
      out += "; inbound-nonsecure " + set.nonsecureInboundDir + "\n";
    }
    for (const Domain& d : set.binkd.domains) {
      out += "; domain " + d.name;
      if (!d.aliasFor.empty()) {
        out += ": alias for " + d.aliasFor + "\n";
      } else {
        out += ": outbound " + d.parentDir + d.baseName + kSeparator +
               ", default zone " + std::to_string(d.defaultZone) + "\n";
      }
    }
  }
  // Depends on the flag, not on the path: a LOGFILE= line without a value is still listed, as the
  // key was given.
  if (set.logEnabled) out += "LOGFILE=" + set.logFile + "\n";
  out += std::string("LOGLEVEL=") +
         (set.logLevel == LogLevel::ErrorsOnly ? "ERROR" : "ALL") + "\n";
  out += "MAXCOUNTER=" + counterText(set.maxCounter) + "\n";
  out += std::string("AUTOREORG=") + onOff(set.autoReorg) + "\n";
  out += std::string("CLOFILE=") +
         (set.flowMode == FlowMode::Clo   ? "CLO"
          : set.flowMode == FlowMode::Flo ? "FLO"
                                          : "NONE") +
         "\n";
  // NEWDATE=ON gives a transferred file the date of the transfer.
  out += std::string("NEWDATE=") + onOff(!set.keepFileDate) + "\n";
  out += "BUSYWAIT=" + std::to_string(set.busyWait) + "\n";
  if (!set.sentDir.empty()) out += "SENTDIR=" + set.sentDir + "\n";
  // Both modes share transferDir, so the mode picks the key; with TransferMode::None neither line
  // appears.
  if (set.transferMode == TransferMode::Copy) {
    out += "COPYFILES=" + set.transferDir + "\n";
  } else if (set.transferMode == TransferMode::Move) {
    out += "MOVEFILES=" + set.transferDir + "\n";
  }
  return out;
}

void checkSettings(Session& s, const std::string& programDir,
                   std::vector<std::string>& warnings) {
  const Settings& set = s.settings;
  const bool moving = set.transferMode == TransferMode::Move;
  // Also reads COPYFILES when nothing is transferred, but it is used only in the last block, which
  // that mode skips.
  const char* transferKey = moving ? "MOVEFILES" : "COPYFILES";

  checkWorkingFileDirectories(s, programDir, warnings);
  if (!set.binkdConfigPath.empty()) {
    checkBinkdTrees(s, warnings);
  } else {
    warnIfRelative("INBOUND", set.inboundDir, warnings);
    // Copying only reads the inbound, so write access is asked for only when moving.
    if (moving) checkDirectory(s, "inbound directory", set.inboundDir, warnings);
    warnIfRelative("OUTBOUND", set.outboundDir, warnings);
    checkDirectory(s, "outbound directory", set.outboundDir, warnings);
  }
  if (set.logEnabled) {
    warnIfRelative("LOGFILE", set.logFile, warnings);
    checkLogFile(s, warnings);
  }
  if (!set.sentDir.empty()) {
    // The relative path is reported even while the directory does not exist. Its permissions are
    // tested only once it does, because a missing one just means that there are no records yet.
    warnIfRelative("SENTDIR", set.sentDir, warnings);
    // IN removes the records it merged.
    if (s.fs.kind(set.sentDir) != FileKind::Missing) {
      checkDirectory(s, "directory of sent request files", set.sentDir,
                     warnings);
    }
  }
  if (set.transferMode != TransferMode::None) {
    warnIfRelative(transferKey, set.transferDir, warnings);
    checkDirectory(s, moving ? "move directory" : "copy directory",
                   set.transferDir, warnings);
  }
}

}  // namespace quillmar
