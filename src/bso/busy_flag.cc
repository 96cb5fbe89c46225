/*
 * Claims a node by creating a flag file exclusively, after a look through a cached directory
 * listing that ignores letter case. The cache only saves work: a hit in an older listing is
 * checked by listing again, and a miss is settled by the create, which fails with EEXIST if the
 * name exists by then. The waiting form repeats the single try, and a flag taken stays held until
 * the caller releases it.
 */
#include "bso/busy_flag.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/paths.h"

namespace quillmar {
namespace {

constexpr int kWaitStep = 1000;  // milliseconds between two looks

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
  for (const DirEntry& e : entries) {
    // Names that differ only in letter case share one key and the last one listed is kept; one is
    // enough to make the node busy.
    if (endsWithFlagExtension(e.name)) listing.flags[foldCase(e.name)] = e.name;
  }
  listing.loaded = true;
  return true;
}

// Makes the flag `path` holding the process id. False, with errno set,
// when it cannot be made whole; nothing is left then.
bool createFlag(FileSystem& fs, const std::string& path, int processId) {
  const FileHandle f = fs.open(path, OpenMode::CreateNew);
  if (f == kNoFile) return false;
  const bool written = fs.write(f, std::to_string(processId) + "\n");
  // The close and the removal may both change errno, so the write's error is saved here; after a
  // good write, the close's own error is reported.
  const int error = errno;
  const bool closed = fs.close(f);
  if (written && closed) return true;
  const int why = written ? errno : error;
  fs.remove(path);
  errno = why;
  return false;
}

std::string plural(std::int64_t n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

}  // namespace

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
  if (createFlag(fs, busyPath, processId)) {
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
  // Forgotten before the removal, so a second call does nothing and cannot remove a flag made
  // since under the same path.
  held.path.clear();
  return fs.remove(path);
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
