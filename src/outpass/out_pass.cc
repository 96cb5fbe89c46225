#include "outpass/out_pass.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bso/busy_flag.h"
#include "bso/inbound_index.h"
#include "bso/outbound_tree.h"
#include "bso/request_line.h"
#include "console/screen.h"
#include "counters/counter_index.h"
#include "console/text_format.h"
#include "outpass/request_again.h"
#include "outpass/request_file_lines.h"
#include "outpass/transfer.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_file.h"
#include "session/counter_file.h"
#include "session/info_screen.h"
#include "session/move_journal.h"
#include "session/sent_takeover.h"
#include "session/pending_list.h"
#include "session/session.h"

namespace quillmar {
namespace {

// What the walk keeps from one entry to the next. The inbound directory
// and each request file are read once: OUT runs after the session, so
// nothing but the pass itself changes them meanwhile.
struct WalkState {
  explicit WalkState(const Settings& settings)
      : inbound(settings.inboundDir),
        nonsecure(settings.nonsecureInboundDir),
        busyWaitLeft(settings.busyWait * 1000) {
    transfers.directory = settings.transferDir;
  }
  // The inbound, and the one of unprotected sessions when it is another
  // directory (its `dir` is empty otherwise).
  InboundIndex inbound;
  InboundIndex nonsecure;
  Transfers transfers;
  // The node of the current request file is changed only under its busy
  // flag, removed when its block ends. The flags of each outbound
  // directory are listed once, when a block of a request file there first
  // begins.
  std::map<std::string, BusyFlagListing> busyFlags;
  BusyFlag heldFlag;
  // The listing of the current block's directory, once it is known that
  // no flag of another stood for the node.
  BusyFlagListing* listing = nullptr;
  // The listing showed no flag for the current node, and the pass has not
  // taken its own yet: it does so before it adds a line, makes a flow
  // file, passes a received file on or counts a try. A node whose entries
  // all wait (still listed) or have arrived needs no flag at all.
  bool flagDeferred = false;
  // What the current block finished before its flag was taken (entries
  // with their text, counter rows with their counts): put back should the
  // node turn out busy, so that a busy node's entries stay as they were.
  std::vector<std::pair<std::string*, std::string>> finishedUnflagged;
  std::vector<std::pair<std::uint32_t, std::int32_t>> countsUnflagged;
  // Milliseconds the run may still wait for busy nodes, in all.
  int busyWaitLeft;
  // The current block's node was busy: its entries stay as they are.
  bool blockBusy = false;
  // A file received in a session without a password may answer the
  // current block's requests: its node has no session password.
  bool nonsecureAnswers = false;
  // The flags of the nodes left busy, each once.
  std::vector<std::string> busyNodes;
  // The current block's node could not be done (its request file could
  // not be read or written, its directory is gone, its flag could not be
  // made): its other entries stay as they are, the walk goes on.
  bool blockFailed = false;
  // Some node could not be done; the pass fails after the walk.
  bool nodeFailed = false;
  // The current block's header as the pending-request file names it.
  std::string header;
  // The lines of the current request file.
  RequestFileLines requestLines;
  // The request files read while the inbound was listed, one after the
  // other in chunks of `aheadBytes`: for each block in order, where its
  // file's bytes are, or none when it could not be read then (the walk
  // reads it when it needs it, and fails then as it would have). `block`
  // counts the blocks the walk has begun.
  struct ReadAhead {
    std::size_t chunk = 0;
    std::size_t at = 0;
    std::size_t size = 0;
    bool read = false;
  };
  std::vector<std::string> aheadBytes;
  std::vector<ReadAhead> readAhead;
  std::size_t block = 0;
  // Entries emptied because OUT finished them: arrived and passed on,
  // at the end of their counter, or magic names.
  bool rewriteNeeded = false;
  // A received file could not be copied or moved; the walk went on.
  bool transferFailed = false;
  // The moves of this pass, noted before each, and those of a run that
  // did not finish.
  MoveJournal journal;
  // Entries finished by copies, with their text: a copy stands only once
  // the transfer directory is flushed, and they stay pending if it cannot
  // be.
  std::vector<std::pair<std::string*, std::string>> copied;
};

// OUT is done with the entry: it leaves the pending-request file.
void finish(std::string& entry, WalkState& walk) {
  if (walk.flagDeferred) walk.finishedUnflagged.emplace_back(&entry, entry);
  entry.clear();
  walk.rewriteNeeded = true;
}

// The name was answered: its counter goes.
void resetCounter(Session& s, WalkState& walk, std::string_view name) {
  if (walk.flagDeferred) {
    CounterTable& t = s.counters;
    for (std::uint32_t row : rowsNamed(t.index, t.rows, name)) {
      walk.countsUnflagged.emplace_back(row, t.rows[row].count);
    }
  }
  s.counters.reset(name);
}

// The current node cannot be done (reported): its other entries stay.
void failNode(WalkState& walk) {
  walk.blockFailed = true;
  walk.nodeFailed = true;
}

// A header ("##" and a request file name, ended by a line end) makes its
// request file the current one.
// A header names a request file of the primary outbound by its plain name,
// one of another outbound directory by that directory's key and its name;
// a header that resolves to no known directory names no request file.
void takeHeader(Session& s, std::string_view header, std::string& name) {
  name = std::string(headerName(header));
  std::optional<HeaderTarget> target = resolveHeader(s.outbounds, name);
  if (target) {
    s.currentRequestFile = target->dir.dir + target->name;
    s.currentDir = std::move(target->dir);
  } else {
    s.currentRequestFile = s.settings.outboundDir + name;
    s.currentDir.reset();
  }
}

void takeFirstLine(Session& s, const std::string& firstLine) {
  std::string name;
  takeHeader(s, firstLine, name);
  SessionLog::progress(s, format("Processing %s\n", {s.currentRequestFile}));
  showRequestFile(s, false);
}

bool countersInUse(const Settings& settings) { return settings.maxCounter > 0; }

// A received file: the inbound it is in and its name there.
struct Arrival {
  InboundIndex* inbound;
  std::string name;
};

// Reports an inbound directory that could not be read.
Result inboundUnreadable(Session& s, const std::string& dir, int error) {
  return stepFailed(s,
                    format("Unable to read the inbound directory (%s)", {dir}),
                    dir, error);
}

// Stores in `found` the inbound files that answer to `name` (wildcards
// allowed); empty when nothing arrived. A plain name is taken from the
// first inbound that holds it; a wildcard brings the matches of both. The
// inbound of sessions without a password counts only for a node without
// one. A
// name that is a path stands for no file there. Failed (reported) when an
// inbound directory could not be read: a file that may have arrived is
// never requested again.
Result findArrived(Session& s, WalkState& walk, const std::string& name,
                   std::vector<Arrival>& found) {
  found.clear();
  if (!isPlainName(name)) return Result::Ok;
  for (InboundIndex* index : {&walk.inbound, &walk.nonsecure}) {
    if (index->dir.empty()) continue;
    if (index == &walk.nonsecure && !walk.nonsecureAnswers) continue;
    if (!found.empty() && !hasWildcard(name)) break;
    std::vector<std::string> names;
    if (!index->search(s.fs, name, names)) {
      return inboundUnreadable(s, index->dir, errno);
    }
    for (std::string& n : names) found.push_back({index, std::move(n)});
  }
  return Result::Ok;
}

// Sets `listed` when a line of the current request file is `requestLine`
// (letter case and line ends not counted); logs every such line. A request
// file that is not there lists nothing; one that cannot be read fails
// (reported), since a name must not be added to a file that was not read.
Result findInRequestFile(Session& s, WalkState& walk,
                         std::string_view requestLine, std::string_view name,
                         bool& listed) {
  listed = false;
  if (!currentRequestFileIsPlain(s)) return Result::Ok;
  RequestFileLines& kept = walk.requestLines;
  if (walk.listing != nullptr && kept.path != s.currentRequestFile) {
    // The directory's listing, made under the node's busy flag or just
    // before it, tells whether the request file and a flow file are there.
    const BusyFlagListing& listing = *walk.listing;
    std::string dir, file;
    splitPath(s.currentRequestFile, dir, file);
    const std::optional<std::string> found = listedFile(listing, file);
    const std::string readPath =
        found ? listing.resolvedDir + *found : std::string();
    // Read ahead under the very name the listing found, once.
    WalkState::ReadAhead* ahead =
        walk.block >= 1 && walk.block <= walk.readAhead.size()
            ? &walk.readAhead[walk.block - 1]
            : nullptr;
    if (ahead != nullptr && ahead->read && readPath == s.currentRequestFile) {
      keepReadRequestFileLines(
          s.fs, s.currentRequestFile, readPath,
          std::string_view(walk.aheadBytes[ahead->chunk])
              .substr(ahead->at, ahead->size),
          kept);
    } else {
      keepListedRequestFileLines(s.fs, s.currentRequestFile, readPath, kept);
    }
    if (ahead != nullptr) ahead->read = false;
    kept.listedDir = listing.resolvedDir;
    const std::size_t dot = file.rfind('.');
    kept.flowFileKnown =
        listing.flowBases.count(foldCase(file.substr(0, dot))) > 0;
    kept.noFlowFileListed = !kept.flowFileKnown;
  } else {
    keepRequestFileLines(s.fs, s.currentRequestFile, kept);
  }
  if (kept.status == ReadStatus::OpenFailed && kept.readError == ENOENT) {
    return Result::Ok;
  }
  if (kept.status != ReadStatus::Ok) {
    return requestFileFailed(s, reasonText(kept.readError));
  }
  const int lines = countEqualLines(kept, requestLine);
  for (int i = 0; i < lines && SessionLog::logsProgress(s); ++i) {
    SessionLog::progress(s,
                         format("Found %s in requestfile - passed\n", {name}));
  }
  listed = lines > 0;
  return Result::Ok;
}

// What a failed transfer step says after the paths of its error line.
std::string stepText(const TransferFailure& failure, const std::string& source,
                     const std::string& destination) {
  switch (failure.step) {
    case TransferStep::ReadSource:
      return source + " cannot be read";
    case TransferStep::DeleteSource:
      return source + " cannot be deleted";
    case TransferStep::WriteDestination:
      break;
  }
  return destination + " cannot be written";
}

// Copies or moves the received file `name` of `sourceDir` as configured
// and logs it under `source` and `destination`; a failure is logged at
// either level with the step that failed and its reason, the reason line
// follows on standard error, and `transferred` stays false. Failed only
// when the log cannot be opened for the error line.
Result transferOne(Session& s, Transfers& transfers,
                   const InboundIndex& inbound, const std::string& name,
                   bool& transferred) {
  const bool move = s.settings.transferMode == TransferMode::Move;
  const std::string& sourceDir = inbound.resolvedDir;
  const std::string source = inbound.dir + name;
  const std::string destination = s.settings.transferDir + name;
  TransferFailure failure;
  const TransferResult result =
      move ? moveReceivedFile(s, transfers, sourceDir, name, failure)
           : copyReceivedFile(s, transfers, sourceDir, name, failure);
  transferred = result == TransferResult::Done;
  if (transferred) {
    SessionLog::progress(s,
                         format(move ? "Moved %s to %s\n" : "Copied %s to %s\n",
                                {source, destination}));
    return Result::Ok;
  }
  const std::string reason =
      failure.reason.empty() ? reasonText(failure.error) : failure.reason;
  if (SessionLog::error(
          s, format(move ? "##ERROR!!: Unable to move %s to %s: %s: %s\n"
                         : "##ERROR!!: Unable to copy %s to %s: %s: %s\n",
                    {source, destination,
                     stepText(failure, source, destination), reason})) !=
      Result::Ok) {
    return Result::Failed;
  }
  explainFailure(
      s, failure.step == TransferStep::WriteDestination ? destination : source,
      reason);
  return Result::Ok;
}

// Flushes the directories the transfers changed, once each, before the
// pending-request file is rewritten: from then on the moves count as
// done. Failed (reported) when a flush failed.
Result flushTransferred(Session& s, WalkState& walk) {
  TransferFailure failure;
  std::string dir;
  if (flushTransfers(s, walk.transfers, failure, dir)) return Result::Ok;
  return stepFailed(s, format("Unable to flush the directory %s", {dir}), dir,
                    failure.error);
}

// "File <path> exists - passed"; a wildcard's line names what it matched.
std::string arrivedLine(const std::string& inboundDir, const std::string& name,
                        const std::vector<Arrival>& found) {
  std::string line = format("File %s exists - passed", {inboundDir + name});
  if (hasWildcard(name)) {
    const char* separator = " (";
    for (const Arrival& file : found) {
      line += separator;
      line += file.name;
      separator = ", ";
    }
    line += ")";
  }
  return line + "\n";
}

bool holdNodeFlag(Session& s, WalkState& walk);

// An arrived entry: its counter goes, and every file that answers to it
// is copied or moved under its own name. The entry leaves the
// pending-request file only when every one of its files was copied or
// moved: what stays there is still owed a transfer, and the next IN
// carries it over while its file is in the inbound, so nothing received
// is ever forgotten.
Result passOnReceivedFiles(Session& s, std::string& entry,
                           const std::string& name,
                           const std::vector<Arrival>& found, WalkState& walk) {
  const Settings& set = s.settings;
  // Passing a file on is done under the node's flag.
  if (set.transferMode != TransferMode::None && !holdNodeFlag(s, walk)) {
    return Result::Ok;
  }
  if (SessionLog::logsProgress(s)) {
    SessionLog::progress(s,
                         arrivedLine(found.front().inbound->dir, name, found));
  }
  resetCounter(s, walk, name);
  if (set.transferMode == TransferMode::None) {
    finish(entry, walk);
    return Result::Ok;
  }

  // A wildcard brings every match; a plain name the file of that exact
  // name, else the first in byte order of those that differ from it only
  // in letter case. Each keeps its exact received name.
  std::vector<Arrival> files = found;
  if (!hasWildcard(name)) {
    std::vector<std::string> names;
    for (const Arrival& a : found) names.push_back(a.name);
    files = {
        {found.front().inbound, pickName(names, name).value_or(names.front())}};
  }
  // A move is noted before it is made: a run stopped after it must not
  // ask for the file again.
  if (set.transferMode == TransferMode::Move &&
      !noteMove(s, walk.journal, walk.header, entry)) {
    const int error = errno;
    return stepFailed(
        s, format("Unable to note the move in %s", {walk.journal.path}),
        walk.journal.path, error);
  }
  bool allDone = true;
  for (const Arrival& file : files) {
    bool transferred = false;
    if (transferOne(s, walk.transfers, *file.inbound, file.name, transferred) !=
        Result::Ok) {
      return Result::Failed;
    }
    allDone = allDone && transferred;
  }
  if (!allDone) {
    walk.transferFailed = true;
  } else {
    if (set.transferMode == TransferMode::Copy)
      walk.copied.emplace_back(&entry, entry);
    finish(entry, walk);
  }
  return Result::Ok;
}

// A busy flag of ours that cannot be made or removed ends the walk: the
// node's files are touched only under it, and a flag left behind would
// keep the mailer away from the node.
Result busyFlagFailed(Session& s, const std::string& flag, const char* step,
                      const std::string& reasonPath, int error) {
  return stepFailed(s, format("Unable to %s the busy flag %s", {step, flag}),
                    reasonPath, error);
}

// The request file's lines are written out, then the node's flag goes. A
// flag that cannot be removed, or lines that cannot be written out, are
// the node's failure: the walk goes on.
void leaveBlock(Session& s, WalkState& walk) {
  const std::string written = walk.requestLines.path;
  if (!releaseRequestFileLines(s.fs, walk.requestLines)) {
    // Said of the request file written, whichever header comes next.
    const int error = errno;
    const std::string current = std::move(s.currentRequestFile);
    s.currentRequestFile = written;
    requestFileFailed(s, reasonText(error));
    s.currentRequestFile = current;
    walk.nodeFailed = true;
  }
  const std::string path = walk.heldFlag.path;
  if (releaseBusyFlag(s.fs, walk.heldFlag)) return;
  const int error = errno;
  busyFlagFailed(s, path, "remove", path, error);
  walk.nodeFailed = true;
}

// True when the request file `name` of the current directory is of a node
// that binkd knows without a session password (or not at all): only then
// may a file of a session without a password answer its requests, or
// anybody could pass for the node and answer them.
bool unprotectedNode(const Session& s, const std::string& name) {
  if (s.outbounds.binkd == nullptr || !s.currentDir) return false;
  const std::optional<FullAddress> a = requestFileAddress(*s.currentDir, name);
  return a && !sessionPasswordSet(*s.outbounds.binkd, a->zone, a->net, a->node,
                                  a->point);
}

// Flags a killed run of ours left behind that are gone now: said once each.
void noteRemovedFlags(Session& s, BusyFlagListing& flags) {
  for (const RemovedFlag& removed : flags.removed) {
    const std::string note = removedFlagNote(removed);
    s.console.write(Stream::Err, "quillmar: " + note + "\n");
    SessionLog::writeIfOpen(s, "##NOTE: " + note + "\n");
  }
  flags.removed.clear();
}

// Takes the flag of the node the request file `name` of `flags.dir`
// belongs to, waiting while another flag stands and the run's wait
// allows. False when the node stays busy or its flag cannot be made: its
// block stays as it was, and what the block finished before is put back.
bool takeNodeFlag(Session& s, WalkState& walk, BusyFlagListing& flags,
                  const std::string& name) {
  std::string busyPath;
  const BusyResult taken =
      takeBusyFlag(s.fs, s.clock, walk.busyWaitLeft, flags, name, processId(),
                   walk.heldFlag, busyPath);
  const int error = errno;
  noteRemovedFlags(s, flags);
  if (taken == BusyResult::Taken) {
    walk.listing = &flags;
    return true;
  }
  walk.listing = nullptr;
  if (taken == BusyResult::Busy) {
    walk.blockBusy = true;
    if (std::find(walk.busyNodes.begin(), walk.busyNodes.end(), busyPath) ==
        walk.busyNodes.end()) {
      walk.busyNodes.push_back(busyPath);
    }
  } else {
    busyFlagFailed(s, flags.dir + busyFlagName(name), "create", busyPath,
                   error);
    walk.blockFailed = true;
    walk.nodeFailed = true;
  }
  // The earliest saved count of a row is the one it had.
  for (auto it = walk.finishedUnflagged.rbegin();
       it != walk.finishedUnflagged.rend(); ++it) {
    *it->first = std::move(it->second);
  }
  for (auto it = walk.countsUnflagged.rbegin();
       it != walk.countsUnflagged.rend(); ++it) {
    s.counters.rows[it->first].count = it->second;
  }
  return false;
}

// The current node is to be changed: its flag is taken now unless it is
// held. The request file read before it is read again under it. False
// when the node cannot be had (see takeNodeFlag).
bool holdNodeFlag(Session& s, WalkState& walk) {
  if (!walk.flagDeferred) return true;
  walk.flagDeferred = false;
  std::string dir, name;
  splitPath(s.currentRequestFile, dir, name);
  const bool held = takeNodeFlag(s, walk, *walk.listing, name);
  walk.finishedUnflagged.clear();
  walk.countsUnflagged.clear();
  walk.requestLines.path.clear();
  return held;
}

// A new block begins: the flag of the previous node goes. The node of the
// current request file is changed only under its flag: when the
// directory's listing shows a flag of the node, it is taken now, waiting
// for it while another flag stands and the run's wait allows; otherwise
// when the block first changes something. A node that stays busy leaves
// its block as it is; so does one whose flag cannot be made (its
// directory is gone or cannot be written), and the walk goes on with the
// next.
void enterBlock(Session& s, WalkState& walk) {
  leaveBlock(s, walk);
  ++walk.block;
  walk.listing = nullptr;
  walk.flagDeferred = false;
  walk.finishedUnflagged.clear();
  walk.countsUnflagged.clear();
  walk.blockBusy = false;
  walk.blockFailed = false;
  walk.nonsecureAnswers = false;
  // A header that names no request file names no node either.
  if (!currentRequestFileIsPlain(s)) return;
  std::string dir, name;
  splitPath(s.currentRequestFile, dir, name);
  walk.nonsecureAnswers = unprotectedNode(s, name);
  // Nothing is made in a directory a planted link leads to.
  std::string badPath;
  if (!trustedOutboundDir(s.fs, *s.currentDir, badPath)) {
    const int error = errno;
    const std::string text =
        error == 0 ? untrustedLinkText(printableName(badPath))
                   : printableName(badPath) +
                         ": cannot be looked at: " + reasonText(error);
    s.console.write(Stream::Err, "quillmar: " + text + "\n");
    SessionLog::error(s, "##ERROR!!: " + text + "\n");
    failNode(walk);
    return;
  }
  BusyFlagListing& flags =
      walk.busyFlags.try_emplace(dir, BusyFlagListing(dir)).first->second;
  if (!flags.loaded && !loadBusyFlags(s.fs, flags)) {
    const int error = errno;
    noteRemovedFlags(s, flags);
    busyFlagFailed(s, flags.dir + busyFlagName(name), "create", flags.dir,
                   error);
    walk.blockFailed = true;
    walk.nodeFailed = true;
    return;
  }
  noteRemovedFlags(s, flags);
  if (flags.flags.count(busyFlagName(name)) == 0) {
    walk.listing = &flags;
    walk.flagDeferred = true;
    return;
  }
  takeNodeFlag(s, walk, flags, name);
}

// Names every node that stayed busy, and a flag that is probably left
// over from a mailer that ended abnormally. Failed when there is one.
Result reportBusyNodes(Session& s, const WalkState& walk) {
  for (const std::string& path : walk.busyNodes) {
    const std::string line = format(
        "quillmar: %s: node busy; its requests stay pending for the next OUT",
        {path});
    s.console.write(Stream::Err, line + "\n");
    SessionLog::error(s, "##ERROR!!: " + line + "\n");
    const std::optional<std::int64_t> age =
        busyFlagAge(s.fs, path, s.clock.secondsSinceEpoch());
    if (age && *age > kStaleBusyFlagSeconds) {
      s.console.write(
          Stream::Err,
          format("quillmar: %s: probably stale, %s old; remove it if no "
                 "mailer is in session with that node\n",
                 {path, ageText(*age)}));
    }
  }
  return walk.busyNodes.empty() ? Result::Ok : Result::Failed;
}

// Decides for one request line. Failed (reported) when the walk must end;
// a failure of the current node alone leaves its other entries and lets
// the walk go on.
Result walkFileEntry(Session& s, std::string& entry, WalkState& walk) {
  // The file name is all that is tested, counted, shown and logged; the
  // rest of the line (a password) only travels with it.
  const std::string requestLine(withoutLineEnd(entry));
  const std::string name(requestFileName(requestLine));

  if (name.find('.') == std::string::npos) {
    resetCounter(s, walk, name);
    SessionLog::progress(s, format("%s is a Magic - passed\n", {name}));
    finish(entry, walk);
    return Result::Ok;
  }
  std::vector<Arrival> found;
  if (findArrived(s, walk, name, found) != Result::Ok) return Result::Failed;
  if (!found.empty()) return passOnReceivedFiles(s, entry, name, found, walk);
  // A run that did not finish moved its file.
  if (movedEarlier(walk.journal, walk.header, requestLine)) {
    resetCounter(s, walk, name);
    SessionLog::progress(
        s,
        format("%s was moved by a run that did not finish - passed\n", {name}));
    finish(entry, walk);
    return Result::Ok;
  }

  // The node's request file decides the rest: one that cannot be read or
  // written fails this node only.
  bool passed = false;
  if (findInRequestFile(s, walk, requestLine, name, passed) != Result::Ok) {
    failNode(walk);
    return Result::Ok;
  }
  // Not listed: a try is counted and the name asked for again, under the
  // node's flag, by what the request file holds under it.
  if (!passed && walk.flagDeferred) {
    if (!holdNodeFlag(s, walk)) return Result::Ok;
    if (findInRequestFile(s, walk, requestLine, name, passed) != Result::Ok) {
      failNode(walk);
      return Result::Ok;
    }
  }
  bool needsCounterRow = true;
  bool countedDown = false;
  if (!passed && countersInUse(s.settings)) {
    int rowsAtEnd = 0;
    switch (s.counters.countDown(name, rowsAtEnd)) {
      case CountDownResult::NotListed:
        break;
      case CountDownResult::CountedDown:
        needsCounterRow = false;
        countedDown = true;
        break;
      case CountDownResult::AtEnd:
        needsCounterRow = false;
        passed = true;
        for (int i = 0; i < rowsAtEnd; ++i) {
          SessionLog::progress(
              s, format("%s is at end of counter - passed\n", {name}));
        }
        finish(entry, walk);
        break;
    }
  }
  if (passed) return Result::Ok;
  if (requestAgain(s, requestLine, needsCounterRow, &walk.requestLines) !=
      Result::Ok) {
    // Not asked for again: the try is not counted.
    if (countedDown) s.counters.countUp(name);
    failNode(walk);
    return Result::Ok;
  }
  // The listing learns the request file and the flow file made.
  if (walk.listing != nullptr) {
    std::string dir, file;
    splitPath(s.currentRequestFile, dir, file);
    noteListedFile(*walk.listing, file);
    if (walk.requestLines.flowFileKnown) {
      walk.listing->flowBases.insert(foldCase(file.substr(0, file.rfind('.'))));
    }
  }
  return Result::Ok;
}

// Reads every request file the pending list names under its very name,
// for the walk to judge by. It only reads: a file that cannot be read so
// (not there, or a failure) is read again when the walk needs it, and
// fails then as it would have.
void readRequestFilesAhead(Session& s, const PendingList& list,
                           WalkState& walk) {
  std::string bytes;
  const auto readOne = [&](std::string_view headerLine) {
    WalkState::ReadAhead& ahead = walk.readAhead.emplace_back();
    const std::optional<HeaderTarget> target =
        resolveHeader(s.outbounds, headerName(headerLine));
    if (!target || !isPlainName(target->name)) return;
    if (readWholeFileAt(s.fs, target->dir.dir + target->name, bytes) !=
        ReadStatus::Ok) {
      return;
    }
    // Chunks of a mebibyte, or of the file's size, so that none grows.
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    std::vector<std::string>& chunks = walk.aheadBytes;
    if (chunks.empty() ||
        chunks.back().size() + bytes.size() > chunks.back().capacity()) {
      chunks.emplace_back().reserve(std::max(kChunk, bytes.size()));
    }
    ahead = {chunks.size() - 1, chunks.back().size(), bytes.size(), true};
    chunks.back() += bytes;
  };
  readOne(list.firstLine);
  for (const std::string& entry : list.entries) {
    if (isHeaderLine(entry)) readOne(entry);
  }
}

// The notes of a run that did not finish whose entries stay pending (their
// node was busy or could not be done), as the journal writes them.
std::string stillNoted(const PendingList& list, const MoveJournal& journal) {
  std::string kept;
  if (journal.earlier.empty()) return kept;
  std::string header(headerName(list.firstLine));
  bool headerWritten = false;
  for (const std::string& entry : list.entries) {
    if (isHeaderLine(entry)) {
      header = headerName(entry);
      headerWritten = false;
      continue;
    }
    if (entry.empty() || !movedEarlier(journal, header, entry)) continue;
    if (!headerWritten) {
      kept += "##" + header + "\n";
      headerWritten = true;
    }
    kept += std::string(requestFileName(withoutLineEnd(entry))) + "\n";
  }
  return kept;
}

}  // namespace

Result runOutPass(Session& session) {
  Session& s = session;
  if (checkCountersReadable(s) != Result::Ok) return Result::Failed;
  // Headers resolve against the outbound trees without listing them.
  const Settings& set = s.settings;
  s.outbounds.binkd = set.binkdConfigPath.empty() ? nullptr : &set.binkd;
  s.outbounds.dirs = {primaryOutbound(set.outboundDir, s.outbounds.binkd)};
  // What binkd sent since the last IN is judged now, not brought back
  // after this pass.
  if (takeOverSentRecords(s) != Result::Ok) return Result::Failed;
  PendingList list;
  const Result loaded = PendingList::load(s, list, &takeFirstLine);
  if (loaded != Result::Ok) return loaded;

  WalkState walk(s.settings);
  // The inbounds keep only the names the entries can ask for.
  for (const std::string& entry : list.entries) {
    if (isHeaderLine(entry)) continue;
    const std::string_view name = requestFileName(withoutLineEnd(entry));
    if (name.find('.') == std::string_view::npos || !isPlainName(name)) {
      continue;
    }
    walk.inbound.expect(name);
    walk.nonsecure.expect(name);
  }
  if (!loadMoveJournal(s, walk.journal)) {
    const int error = errno;
    return stepFailed(
        s,
        format("Unable to read the moves under way (%s)", {walk.journal.path}),
        walk.journal.path, error);
  }
  // The inbounds are listed while the request files are read: both only
  // read, and the walk needs both.
  s.fs.runTogether([&] { readRequestFilesAhead(s, list, walk); },
                   [&] {
                     walk.inbound.prepare(s.fs);
                     walk.nonsecure.prepare(s.fs);
                   });
  {
    std::string name;
    takeHeader(s, list.firstLine, name);
    walk.header = std::move(name);
  }
  enterBlock(s, walk);
  bool failed = false;
  for (std::string& entry : list.entries) {
    if (isHeaderLine(entry)) {
      takeHeader(s, entry, walk.header);
      showRequestFile(s, true);
      SessionLog::progress(s,
                           format("Processing %s\n", {s.currentRequestFile}));
      enterBlock(s, walk);
      continue;
    }
    // The entries of a busy node, or of one that cannot be done, stay
    // exactly as they are: nothing is appended, counted or transferred
    // for them.
    if (walk.blockBusy || walk.blockFailed) continue;
    if (walkFileEntry(s, entry, walk) != Result::Ok) {
      failed = true;
      break;
    }
  }
  leaveBlock(s, walk);

  if (!syncMoveJournal(s, walk.journal)) {
    const int error = errno;
    stepFailed(s, format("Unable to flush %s", {walk.journal.path}),
               walk.journal.path, error);
    walk.transferFailed = true;
  }
  if (flushTransferred(s, walk) != Result::Ok) {
    walk.transferFailed = true;
    // The copies may not stand: their entries stay owed.
    for (auto& [entry, text] : walk.copied) *entry = std::move(text);
  }
  // The inbounds are not searched again: their memory is given back before
  // the pending-request file is written out.
  walk.inbound = InboundIndex();
  walk.nonsecure = InboundIndex();
  walk.readAhead = {};
  walk.aheadBytes = {};
  // Every count of the pass stands for a request really made, also when
  // the walk ended early or a node could not be done.
  if (countersInUse(s.settings) && saveCounters(s) != Result::Ok) {
    failed = true;
  }
  s.console.setBackground(Black);
  // What OUT finished leaves the pending-request file, even after a pass
  // that failed: a file passed on is never requested again. Once the file
  // no longer holds them, the notes of the moves go.
  bool rewritten = true;
  if (walk.rewriteNeeded && PendingList::rewrite(s, list) != Result::Ok) {
    failed = true;
    rewritten = false;
  }
  if (rewritten &&
      !finishMoveJournal(s, walk.journal, stillNoted(list, walk.journal))) {
    const int error = errno;
    stepFailed(s, format("Unable to remove %s", {walk.journal.path}),
               walk.journal.path, error);
    failed = true;
  }
  if (reportBusyNodes(s, walk) != Result::Ok) failed = true;
  return failed || walk.nodeFailed || walk.transferFailed ? Result::Failed
                                                          : Result::Ok;
}

}  // namespace quillmar
