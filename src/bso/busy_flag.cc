#include "bso/busy_flag.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "bso/flow_file.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/signal_cleanup.h"

namespace quillmar {
namespace {

constexpr int kWaitStep = 1000;  // milliseconds between two looks
// More than any flag of ours holds.
constexpr std::size_t kMostFlagBytes = 512;

// The process id a flag's text starts with: digits up to the first line
// end, as a process id can be.
std::optional<int> leadingProcessId(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == 0 || end == std::string_view::npos || end > 9 || text[0] == '0') {
    return std::nullopt;
  }
  int pid = 0;
  for (char c : text.substr(0, end)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// The process id of the flag `path` when the flag is a leftover of this
// program's own: a plain file of the running user's that holds exactly
// what this program writes for a process, and that process no longer
// runs. Nothing for any other flag, and for one that cannot be read.
std::optional<int> leftoverProcess(FileSystem& fs, const std::string& path) {
  const int error = errno;
  EntryInfo info;
  std::string text;
  bool read = fs.entryInfo(path, info) && info.isRegular &&
              info.owner == fs.userId() && info.size <= kMostFlagBytes;
  if (read) {
    // A plain file opened for reading never waits.
    const FileHandle f = fs.open(path, OpenMode::Read);
    read = f != kNoFile;
    char buffer[kMostFlagBytes + 1];
    while (read) {
      const std::int64_t n = fs.read(f, buffer, sizeof buffer);
      if (n <= 0) {
        read = n == 0;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
      read = text.size() <= kMostFlagBytes;
    }
    if (f != kNoFile) fs.close(f);
  }
  errno = error;
  if (!read) return std::nullopt;
  const std::optional<int> pid = leadingProcessId(text);
  if (!pid || text != busyFlagContent(*pid) || processRuns(*pid)) {
    return std::nullopt;
  }
  return pid;
}

// Removes the flag `path` when it is a leftover of ours (above) and notes
// it in `listing`. True when it is gone.
bool removeLeftover(FileSystem& fs, BusyFlagListing& listing,
                    const std::string& path) {
  const std::optional<int> pid = leftoverProcess(fs, path);
  if (!pid) return false;
  const int error = errno;
  const bool removed = fs.remove(path);
  errno = error;
  if (removed) listing.removed.push_back({path, *pid});
  return removed;
}

bool endsWithFlagExtension(std::string_view name) {
  return name.size() > 4 && equalsIgnoringCase(name.substr(name.size() - 4), ".bsy");
}

bool loadListing(FileSystem& fs, BusyFlagListing& listing) {
  const std::optional<std::string> where = resolvePath(fs, listing.dir);
  if (!where) return false;
  listing.resolvedDir = *where;
  if (!listing.resolvedDir.empty() && listing.resolvedDir.back() != kSeparator) {
    listing.resolvedDir += kSeparator;
  }
  std::vector<DirEntry> entries;
  if (!fs.listDirectory(listing.resolvedDir, entries)) return false;
  listing.flags.clear();
  listing.files.clear();
  listing.flowBases.clear();
  for (const DirEntry& e : entries) {
    if (e.kind == FileKind::Regular) noteListedFile(listing, e.name);
    if (endsWithFlagExtension(e.name) &&
        !removeLeftover(fs, listing, listing.resolvedDir + e.name)) {
      listing.flags[foldCase(e.name)] = e.name;
    }
  }
  listing.loaded = true;
  return true;
}

// Removes the flag `path` this process made; a signal no longer removes
// it. errno tells of a failure to remove it.
bool removeFlag(FileSystem& fs, const std::string& path) {
  SignalHold hold;
  const bool removed = fs.remove(path);
  unregisterCleanupPath(path);
  return removed;
}

// Makes the flag `path` holding the process id, to be removed should a
// signal end the run. The flag appears whole or not at all: its content is
// written under a temporary name of ours and then given the flag's name,
// unless that name exists. A run killed in between leaves no empty flag,
// which nobody could tell from another program's and which would keep
// the mailer from the node. False, with errno set (EEXIST when another
// flag stands), when it cannot be made; nothing is left then.
bool createFlag(FileSystem& fs, const std::string& path, int processId) {
  std::string dir, name, temporary;
  splitPath(path, dir, name);
  FileHandle f;
  {
    SignalHold hold;
    f = createTemporaryFile(fs, dir, temporary);
    if (f == kNoFile) return false;
    registerCleanupPath(temporary);
  }
  const bool written = fs.write(f, busyFlagContent(processId));
  int error = errno;
  const bool closed = fs.close(f);
  if (!closed && written) error = errno;
  if (written && closed) {
    // No signal between naming the flag and registering it. A flag the
    // table has no room for is still made: should a signal leave it, the
    // next run removes it as a leftover.
    SignalHold hold;
    registerCleanupPath(path);
    if (fs.renameNoReplace(temporary, path)) {
      unregisterCleanupPath(temporary);
      return true;
    }
    error = errno;
    // Not ours: another's flag of that name is never removed.
    unregisterCleanupPath(path);
  }
  removeFlag(fs, temporary);
  errno = error;
  return false;
}

std::string plural(std::int64_t n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

}  // namespace

bool loadBusyFlags(FileSystem& fs, BusyFlagListing& listing) {
  return loadListing(fs, listing);
}

std::optional<std::string> listedFile(const BusyFlagListing& listing,
                                      std::string_view name) {
  const auto it = listing.files.find(foldCase(name));
  if (it == listing.files.end()) return std::nullopt;
  const std::vector<std::string>& names = it->second;
  if (std::find(names.begin(), names.end(), name) != names.end()) {
    return std::string(name);
  }
  return *std::min_element(names.begin(), names.end());
}

void noteListedFile(BusyFlagListing& listing, const std::string& name) {
  // Hidden names are never found by a search of the directory.
  if (name.empty() || name[0] == '.') return;
  std::vector<std::string>& names = listing.files[foldCase(name)];
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(name);
  }
  if (isFlowFileName(name)) {
    listing.flowBases.insert(foldCase(name.substr(0, name.size() - 4)));
  }
}

std::string busyFlagContent(int processId) {
  return std::to_string(processId) + "\nquillmar " + hostName() + "\n";
}

std::string removedFlagNote(const RemovedFlag& flag) {
  return flag.path + ": removed the busy flag of process " +
         std::to_string(flag.processId) + ", which no longer runs";
}

std::string busyFlagName(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  return foldCase(fileName.substr(0, dot)) + ".bsy";
}

BusyResult tryBusyFlag(FileSystem& fs, BusyFlagListing& listing,
                       std::string_view fileName, int processId,
                       BusyFlag& held, std::string& busyPath) {
  const std::string name = busyFlagName(fileName);
  // Until the flag's own path is known, a failure names the directory.
  busyPath = listing.dir;
  bool fresh = false;
  if (!listing.loaded) {
    if (!loadListing(fs, listing)) return BusyResult::Failed;
    fresh = true;
  }
  auto standing = listing.flags.find(name);
  // A flag seen by an earlier listing may be gone by now.
  if (standing != listing.flags.end() && !fresh) {
    if (!loadListing(fs, listing)) return BusyResult::Failed;
    standing = listing.flags.find(name);
  }
  busyPath = listing.resolvedDir + name;
  if (standing != listing.flags.end()) {
    busyPath = listing.resolvedDir + standing->second;
    return BusyResult::Busy;
  }
  bool made = createFlag(fs, busyPath, processId);
  // A flag made after the listing may be a leftover of ours as well.
  if (!made && errno == EEXIST && removeLeftover(fs, listing, busyPath)) {
    made = createFlag(fs, busyPath, processId);
  }
  if (made) {
    held.path = busyPath;
    return BusyResult::Taken;
  }
  return errno == EEXIST ? BusyResult::Busy : BusyResult::Failed;
}

BusyResult takeBusyFlag(FileSystem& fs, Clock& clock, int& waitLeft,
                        BusyFlagListing& listing, std::string_view fileName,
                        int processId, BusyFlag& held, std::string& busyPath) {
  for (;;) {
    const BusyResult result =
        tryBusyFlag(fs, listing, fileName, processId, held, busyPath);
    // With 2500 left and the node busy throughout, the waits are 1000, 1000 and 500 and a fourth
    // try ends it; with 0 left there is one try.
    if (result != BusyResult::Busy || waitLeft <= 0) return result;
    const int step = std::min(waitLeft, kWaitStep);
    clock.wait(step);
    waitLeft -= step;
    // Forces a new listing, since a flag in other letter case may have appeared during the wait,
    // and the exclusive create of the lower-case name need not collide with it.
    listing.loaded = false;
  }
}

bool releaseBusyFlag(FileSystem& fs, BusyFlag& held) {
  if (held.path.empty()) return true;
  const std::string path = std::move(held.path);
  held.path.clear();
  return removeFlag(fs, path);
}

std::optional<std::int64_t> busyFlagAge(FileSystem& fs, const std::string& path,
                                        std::int64_t nowSeconds) {
  EntryInfo info;
  if (!fs.entryInfo(path, info)) return std::nullopt;
  return std::max<std::int64_t>(0, nowSeconds - info.modified.seconds);
}

std::string ageText(std::int64_t seconds) {
  // Each division drops its remainder: 90061 seconds are 1501 minutes, 25 hours and 1 day, which
  // gives "1 day 1 hour".
  const std::int64_t minutes = seconds / 60, hours = minutes / 60,
                     days = hours / 24;
  if (days > 0) {
    const std::int64_t rest = hours % 24;
    return plural(days, "day") + (rest > 0 ? " " + plural(rest, "hour") : "");
  }
  if (hours > 0) return plural(hours, "hour");
  return plural(minutes, "minute");
}

}  // namespace quillmar
