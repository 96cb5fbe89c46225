#include "request/request.h"

#include <cerrno>
#include <optional>
#include <unordered_set>

#include "bso/busy_flag.h"
#include "bso/flow_file.h"
#include "bso/outbound_tree.h"
#include "bso/request_file.h"
#include "bso/request_line.h"
#include "config/config_reader.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/text_file.h"
#include "session/run_guard.h"
#include "session/session.h"

namespace quillmar {
namespace {

constexpr const char* kUsage =
    "Usage: quillmar-request [--flavour FLAVOUR] [--zone ZONE] ADDRESS LINE...\n";
constexpr const char* kHelp =
    "Adds each LINE (a file name, optionally followed by a password\n"
    "\"!secret\" or an update time \"+1734000000\") to the request file of\n"
    "the node ADDRESS, zone:net/node[.point][@domain], in the outbound that\n"
    "quillmar's configuration names, and creates the node's flow file so\n"
    "that binkd calls it. A line the request file already lists (letter case\n"
    "ignored) is not added again.\n"
    "\n"
    "  --flavour FLAVOUR  the flow file's flavour: crash, normal, direct,\n"
    "                     hold, immediate or none (default: CLOFILE of\n"
    "                     QUILLMAR.CFG)\n"
    "  --zone ZONE        the zone of OUTBOUND, needed without BINKDCONFIG\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "\n"
    "Exit codes: 0 done, 1 refused or failed, 2 a bad command line.\n";

struct Options {
  std::optional<char> flavour;  // flavour letter; '-' for none
  std::optional<int> zone;
  std::string address;
  std::vector<std::string> lines;
};

std::optional<char> flavourLetter(const std::string& word) {
  static const char* const kWords[] = {"crash", "normal", "direct", "hold",
                                       "immediate"};
  static const char kLetters[] = {'c', 'f', 'd', 'h', 'i'};
  for (int i = 0; i < 5; ++i) {
    if (equalsIgnoringCase(word, kWords[i]) ||
        (word.size() == 1 && lowerAscii(word[0]) == kLetters[i])) {
      return kLetters[i];
    }
  }
  if (equalsIgnoringCase(word, "none")) return '-';
  return std::nullopt;
}

// The reply to a bad command line: the reason and the usage, exit code 2.
int badUsage(StreamSink& streams, const std::string& reason) {
  streams.write(Stream::Err, terminalSafe("quillmar-request: " + reason) +
                                 "\n" + kUsage);
  return 2;
}

int failed(StreamSink& streams, const std::string& path,
           const std::string& reason) {
  streams.write(Stream::Err,
                terminalSafe("quillmar-request: " + path + ": " + reason) +
                    "\n");
  return 1;
}

// A request line must stand on a line of its own and read back as a
// request: no line end, Ctrl-Z or NUL in it, a file name, and no "##"
// at its start (the pending-request file would take it for a header).
bool usableLine(const std::string& line) {
  return line.find_first_of(std::string("\n\r\x1a\0", 4)) == std::string::npos &&
         !requestFileName(line).empty() && !isHeaderLine(line);
}

// The nearest existing directory on the way to `dir`: who owns it owns
// what is created below it.
std::string nearestExisting(FileSystem& fs, std::string dir) {
  while (true) {
    while (dir.size() > 1 && dir.back() == kSeparator) dir.pop_back();
    if (fs.kind(dir) == FileKind::Directory || dir.empty()) return dir;
    std::string parent, name;
    splitPath(dir, parent, name);
    if (parent == dir) return dir;
    dir = parent;
  }
}

// Creates `dir` (ending with the separator) when nothing answers to it,
// letter case of existing names ignored. Stores the directory as found or
// made in `resolved`.
bool makeDirectoryIfMissing(FileSystem& fs, const std::string& dir,
                            std::string& resolved, bool& made) {
  made = false;
  const std::optional<std::string> r = resolvePath(fs, dir);
  if (!r) return false;
  resolved = *r;
  if (resolved.empty() || resolved.back() != kSeparator) resolved += kSeparator;
  const FileKind kind = fs.kind(resolved.substr(0, resolved.size() - 1));
  if (kind == FileKind::Directory) return true;
  if (kind != FileKind::Missing) {
    errno = ENOTDIR;
    return false;
  }
  if (!fs.makeDirectory(resolved.substr(0, resolved.size() - 1))) return false;
  made = true;
  return true;
}

}  // namespace

int runRequest(const std::vector<std::string>& arguments, FileSystem& fs,
               const std::string& executablePath, StreamSink& streams) {
  Options o;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (!words.empty() || a.empty() || a[0] != '-' || a == "-") {
      words.push_back(a);
    } else if (a == "--") {
      words.insert(words.end(), arguments.begin() + static_cast<long>(i) + 1,
                   arguments.end());
      break;
    } else if (a == "--help" || a == "-h") {
      streams.write(Stream::Out, std::string(kUsage) + kHelp);
      return 0;
    } else if (a == "--version") {
      streams.write(Stream::Out, std::string("quillmar-request ") + kVersion + "\n");
      return 0;
    } else if ((a == "--flavour" || a == "--zone") && i + 1 < arguments.size()) {
      const std::string& value = arguments[++i];
      if (a == "--flavour") {
        o.flavour = flavourLetter(value);
        if (!o.flavour) return badUsage(streams, "unknown flavour: " + value);
      } else {
        const std::optional<FullAddress> z = parseFullAddress(value + ":0/0");
        if (!z) return badUsage(streams, "not a zone: " + value);
        o.zone = z->zone;
      }
    } else {
      return badUsage(streams, "unknown option: " + a);
    }
  }
  if (words.size() < 2) return badUsage(streams, "an address and a request line are needed");
  o.address = words[0];
  o.lines.assign(words.begin() + 1, words.end());
  const std::optional<FullAddress> address = parseFullAddress(o.address);
  if (!address) {
    return badUsage(streams, "not an address zone:net/node[.point][@domain]: " +
                                 o.address);
  }
  for (const std::string& line : o.lines) {
    if (!usableLine(line)) return badUsage(streams, "not a request line: " + line);
  }

  const WorkingPaths paths = workingPaths(executablePath);
  Settings set;
  std::string failedPath, reason;
  if (!loadSettingsQuietly(fs, paths.configPath, set, failedPath, reason)) {
    return failed(streams, failedPath, reason);
  }
  const BinkdConfig* binkd = set.binkdConfigPath.empty() ? nullptr : &set.binkd;
  int defaultZone = 0;
  if (binkd == nullptr) {
    if (!o.zone) {
      return badUsage(streams,
                      "without BINKDCONFIG, --zone gives the zone of OUTBOUND");
    }
    defaultZone = *o.zone;
  }
  std::string why;
  const std::optional<RequestPlace> place =
      requestPlace(*address, set.outboundDir, binkd, defaultZone, why);
  if (!place) return failed(streams, o.address, why);

  // A root run would leave files binkd's user cannot change: the default
  // outbound and the directory the request goes to (or the nearest one
  // on its way that exists) must be root's.
  if (fs.userId() == 0) {
    for (const std::string& owned :
         {nearestExisting(fs, set.outboundDir), nearestExisting(fs, place->dir.dir)}) {
      EntryInfo info;
      if (!fs.entryInfo(owned.empty() ? std::string(".") : owned, info)) {
        return failed(streams, owned, reasonText(errno));
      }
      if (info.owner != 0) {
        const std::string user = userName(info.owner);
        return failed(streams, owned,
                      "belongs to " + user + "; run quillmar-request as " +
                          user + " (runuser -u " + user +
                          " -- quillmar-request ...)");
      }
    }
  }

  // As IN and OUT, one run at a time on the node's working files, and a
  // node's request and flow files only under its busy flag; both are given
  // up on every way out.
  SystemClock clock;
  Console console(streams);
  Session session{fs, console, clock, paths};
  session.settings = set;
  RunLock lock;
  if (takeRunLock(session, lock) != Result::Ok) return 1;
  BusyFlag held;
  struct GiveUp {
    Session& session;
    RunLock& lock;
    BusyFlag& held;
    ~GiveUp() {
      releaseBusyFlag(session.fs, held);
      releaseRunLock(session, lock);
    }
  } giveUp{session, lock, held};

  std::string zoneDir, dir;
  bool madeZone = false, madePoint = false;
  if (!makeDirectoryIfMissing(fs, place->zoneDir.dir, zoneDir, madeZone)) {
    return failed(streams, place->zoneDir.dir, reasonText(errno));
  }
  if (place->dir.dir != place->zoneDir.dir) {
    std::string pointName, unused;
    splitPath(place->dir.dir.substr(0, place->dir.dir.size() - 1), unused,
              pointName);
    if (!makeDirectoryIfMissing(fs, zoneDir + pointName + kSeparator, dir,
                                madePoint)) {
      return failed(streams, zoneDir + pointName, reasonText(errno));
    }
  } else {
    dir = zoneDir;
  }

  BusyFlagListing flags(dir);
  std::string busyPath;
  int waitLeft = set.busyWait * 1000;
  const BusyResult taken = takeBusyFlag(fs, clock, waitLeft, flags,
                                       place->requestName, processId(), held,
                                       busyPath);
  for (const RemovedFlag& removed : flags.removed) {
    streams.write(Stream::Err, terminalSafe("quillmar-request: " +
                                            removedFlagNote(removed)) + "\n");
  }
  switch (taken) {
    case BusyResult::Taken:
      break;
    case BusyResult::Busy:
      return failed(streams, busyPath,
                    "node busy (a mailer is in session with it); nothing added");
    case BusyResult::Failed:
      return failed(streams, busyPath, reasonText(errno));
  }

  // The request file as it stands (letter case of an existing name
  // ignored); a line it lists is not added again.
  std::vector<std::string> names;
  if (!searchDirectory(fs, dir + place->requestName, SearchKind::OrdinaryFiles,
                       names)) {
    return failed(streams, dir, reasonText(errno));
  }
  const std::string requestName =
      pickName(names, place->requestName).value_or(place->requestName);
  const std::string requestPath = dir + requestName;
  std::string text;
  const ReadStatus read = readTextFile(fs, requestPath, text);
  if (read != ReadStatus::Ok && !(read == ReadStatus::OpenFailed && errno == ENOENT)) {
    return failed(streams, requestPath, reasonText(errno));
  }
  std::unordered_set<std::string> listed;
  for (const std::string& l : wholeLines(text)) {
    listed.insert(foldCase(withoutLineEnd(l)));
  }
  std::string added;
  int addedLines = 0, alreadyListed = 0;
  for (const std::string& line : o.lines) {
    if (!listed.insert(foldCase(line)).second) {
      ++alreadyListed;
      continue;
    }
    added += line + "\n";
    ++addedLines;
  }
  if (!added.empty() && !addRequestLines(fs, requestPath, added)) {
    return failed(streams, requestPath, reasonText(errno));
  }

  const char letter = o.flavour ? *o.flavour
                      : set.flowMode == FlowMode::Clo ? 'c'
                      : set.flowMode == FlowMode::Flo ? 'f'
                                                      : '-';
  std::string flowText = "no flow file";
  if (letter != '-') {
    const std::size_t dot = requestName.rfind('.');
    const std::string base = requestName.substr(0, dot);
    const std::string flowName =
        base + flowFileExtension(letter, std::string_view(requestName).substr(dot));
    const FlowFileResult made = makeFlowFile(fs, dir, base, dir + flowName);
    if (made == FlowFileResult::SearchFailed) {
      return failed(streams, dir, reasonText(errno));
    }
    if (made == FlowFileResult::CreateFailed) {
      return failed(streams, dir + flowName, reasonText(errno));
    }
    flowText = made == FlowFileResult::Created
                   ? "flow file " + flowName + " created"
                   : "a flow file was there";
  }

  std::string said = fullAddressText(*address, binkd == nullptr ||
                                                   findDomain(*binkd, address->domain) ==
                                                       findDomain(*binkd, ""));
  said += ": " + std::to_string(addedLines) +
          (addedLines == 1 ? " line" : " lines") + " added to " + requestPath;
  if (alreadyListed > 0) {
    said += " (" + std::to_string(alreadyListed) + " already listed)";
  }
  if (madeZone || madePoint) said += ", directory created";
  said += "; " + flowText;
  streams.write(Stream::Out, terminalSafe(said) + "\n");
  return 0;
}

}  // namespace quillmar
