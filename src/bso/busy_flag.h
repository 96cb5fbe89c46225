#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace quillmar {

// Busy flags. A mailer or tool that works with a node's files in the
// outbound marks the node with "<node>.bsy" beside its request and flow
// files, and nobody else touches those files while the flag stands. The
// flag is made with an exclusive create, so of two that try at once only
// one gets it; it holds the process id of its maker, and only its maker
// removes it. A flag of this program's own outlives its process only when
// that process was killed outright (or the machine went down): a signal
// that ends a run removes the flags it holds (platform/signal_cleanup.h),
// and the next run that meets such a leftover removes it, as it can tell
// from the content that the process that made it no longer runs.

// The busy flag's name for a file of a node: the base of `fileName` (up
// to its last ".") in lower case and ".bsy" ("00010002.REQ" gives
// "00010002.bsy"). The mailer on this system names its flags that way.
std::string busyFlagName(std::string_view fileName);

// What a flag made by this program holds: the process id on the first
// line, as the mailer writes it, so a tool that reads a process id from a
// flag reads ours too; then the program's mark and the machine's name
// ("1234\nquillmar node1\n").
std::string busyFlagContent(int processId);

// A flag of this program's whose process no longer runs, removed.
struct RemovedFlag {
  std::string path;
  int processId = 0;
};

// The note that tells of it:
// "<path>: removed the busy flag of process <pid>, which no longer runs".
std::string removedFlagNote(const RemovedFlag& flag);

// The busy flags of one outbound directory, as a listing found them, so
// that a walk over many nodes lists the directory once, not once per
// node. A flag in any letter case counts. The same listing tells which
// request and flow files the directory holds, so that a walk that makes
// thousands of them again does not list it for each.
struct BusyFlagListing {
  explicit BusyFlagListing(std::string directory)
      : dir(std::move(directory)) {}
  std::string dir;  // with its final separator, as configured
  // The directory as it stands (letter case of its names resolved), with
  // its final separator; flags are made and found there.
  std::string resolvedDir;
  // Flag names with letter case folded, and each name as it stands.
  std::unordered_map<std::string, std::string> flags;
  bool loaded = false;
  // The ordinary files (not hidden) by their letter-case-folded names,
  // each with the names that fold to it, and the folded bases of the flow
  // files ("<base>.?lo"); files the walk makes are added.
  std::unordered_map<std::string, std::vector<std::string>> files;
  std::unordered_set<std::string> flowBases;
  // The flags of this program's own whose process no longer runs that
  // loading the listing or taking a flag removed (a flag that is a plain
  // file of the running user's holding busyFlagContent of a process
  // that no longer exists; any other flag is never touched). The caller
  // reports each one (removedFlagNote) and clears the list.
  std::vector<RemovedFlag> removed;
};

// The name under which the listing holds `name`: the very name, else the
// first in byte order of those that differ from it only in letter case.
// None when it holds no such file.
std::optional<std::string> listedFile(const BusyFlagListing& listing,
                                      std::string_view name);

// The listing learns a file made in its directory since.
void noteListedFile(BusyFlagListing& listing, const std::string& name);

// A busy flag this process made; `path` is empty when it holds none.
struct BusyFlag {
  std::string path;
};

enum class BusyResult {
  Taken,   // the flag is made and held
  Busy,    // another flag of the node stands
  Failed,  // the directory could not be listed or the flag not made
};

// Tries once to take the busy flag of the node `fileName` belongs to in
// `listing.dir`. Busy, with the standing flag's path in `busyPath`, when
// a flag of the node stands in any letter case (a flag the listing knows
// is looked for afresh before it counts); otherwise the flag is created
// exclusively, holding busyFlagContent(processId), and kept in `held`
// (and removed should a signal end the run while it is held): Taken. A
// leftover of this program's own is removed first and counts as no flag
// (BusyFlagListing::removed). Failed,
// with errno set and the failing path in `busyPath` (the directory or the
// flag), when the directory cannot be listed or the flag cannot be made;
// nothing is left behind.
BusyResult tryBusyFlag(FileSystem& fs, BusyFlagListing& listing,
                       std::string_view fileName, int processId,
                       BusyFlag& held, std::string& busyPath);

// As tryBusyFlag, but while the node is busy it waits a second at a time
// and tries again, as long as `waitLeft` (milliseconds, lowered by every
// wait; one budget may serve a whole run) allows.
// Lists the directory of `listing` as a walk does, which removes the
// flags of this program's own whose process no longer runs (named in
// `listing.removed`). False, with errno set, when it cannot be listed.
bool loadBusyFlags(FileSystem& fs, BusyFlagListing& listing);

BusyResult takeBusyFlag(FileSystem& fs, Clock& clock, int& waitLeft,
                        BusyFlagListing& listing, std::string_view fileName,
                        int processId, BusyFlag& held, std::string& busyPath);

// Removes the flag `held` (when it holds one) and forgets it; a signal
// no longer removes it. False, with errno set, when it cannot be
// removed; it is forgotten all the same.
bool releaseBusyFlag(FileSystem& fs, BusyFlag& held);

// A flag older than this is probably left by a mailer that ended
// abnormally.
inline constexpr std::int64_t kStaleBusyFlagSeconds = 24 * 60 * 60;

// How old the flag `path` is at `nowSeconds`, when its date can be read.
std::optional<std::int64_t> busyFlagAge(FileSystem& fs, const std::string& path,
                                        std::int64_t nowSeconds);

// An age for people: "5 minutes", "3 hours", "2 days 4 hours".
std::string ageText(std::int64_t seconds);

}  // namespace quillmar
