#include "request/request.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "bso/binkd_config.h"
#include "bso/busy_flag.h"
#include "bso/outbound_tree.h"
#include "bso/request_line.h"
#include "config/config_reader.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "request/request_job.h"
#include "session/run_guard.h"
#include "session/session.h"

namespace quillmar {
namespace {

constexpr const char* kUsage =
    "Usage: quillmar-request [--flavour FLAVOUR] [--zone ZONE] ADDRESS "
    "LINE...\n"
    "       quillmar-request --cancel [--zone ZONE] ADDRESS NAME...\n";
constexpr const char* kHelp =
    "Adds each LINE (a file name, optionally followed by a password\n"
    "\"!secret\" or an update time \"+1734000000\" in the same argument,\n"
    "so quoted) to the request file of the node ADDRESS,\n"
    "zone:net/node[.point][@domain], in the outbound that quillmar's\n"
    "configuration names, and creates the node's flow file so that binkd\n"
    "calls it. Each line is recorded in QUILLMAR.TMP first, so quillmar OUT\n"
    "follows it whichever session sends it. A line the request file already\n"
    "lists (letter case ignored) is not added again.\n"
    "\n"
    "  quillmar-request 2:5020/999 NODELIST.ZIP 'SECRET.ZIP !password'\n"
    "\n"
    "With --cancel, withdraws each file NAME (letter case ignored) from the\n"
    "node's request file, QUILLMAR.TMP, the records of binkd's hook and\n"
    "QUILLMAR.CNT. Deleting a request file does not cancel its names.\n"
    "\n"
    "  --cancel           withdraw the names instead of requesting them\n"
    "  --flavour FLAVOUR  the flow file's flavour: crash, normal, direct,\n"
    "                     hold, immediate or none (default: CLOFILE of\n"
    "                     QUILLMAR.CFG; hold for a node binkd does not\n"
    "                     call, as it has no host for it)\n"
    "  --zone ZONE        the zone of OUTBOUND, needed without BINKDCONFIG\n"
    "  --help             this text\n"
    "  --version          the release\n"
    "\n"
    "Exit codes: 0 done, 1 refused or failed (with --cancel also: a name\n"
    "not requested), 2 a bad command line.\n";

struct Options {
  bool cancel = false;
  std::optional<char> flavour;  // flavour letter; '-' for none
  std::optional<int> zone;
  std::string address;
  std::vector<std::string> lines;  // with --cancel, the file names
};

// Accepts a word or its flavour letter, in either case. The two arrays run in parallel, so a new
// flavour needs the same index in both and a larger loop bound. "normal" gives 'f', so "f" is
// accepted as its short form and "n" is not.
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
  streams.write(Stream::Err,
                terminalSafe("quillmar-request: " + reason) + "\n" + kUsage);
  return 2;
}

// A request line must stand on a line of its own and read back as a
// request: no line end, Ctrl-Z or NUL in it, a file name, and no "##"
// at its start (the pending-request file would take it for a header).
bool usableLine(const std::string& line) {
  return line.find_first_of(std::string("\n\r\x1a\0", 4)) ==
             std::string::npos &&
         !requestFileName(line).empty() && !isHeaderLine(line);
}

// A first word that is the password ("!secret") or the update time
// ("+1734000000", "-1734000000") of the name before it: the shell split
// a line that was not quoted, and the name would go without it.
bool strayTail(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '!' || name[0] == '+') return true;
  return name[0] == '-' && name.size() > 1 &&
         name.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// What a line shows of itself in a message: its file name alone, and
// "..." for anything after it, which may be a password.
std::string shownLine(std::string_view line) {
  const std::string_view name = requestFileName(line);
  if (strayTail(name)) return std::string(1, name[0]) + "...";
  const std::size_t end =
      name.empty() ? 0 : name.data() - line.data() + name.size();
  return std::string(name) + (end < line.size() ? " ..." : "");
}

// Why the command line cannot be carried out, or empty. Every line is
// checked before anything is written: a request is placed whole or not
// at all.
std::string refusedLine(const Options& o) {
  for (std::size_t i = 0; i < o.lines.size(); ++i) {
    const std::string& line = o.lines[i];
    const std::string_view name = requestFileName(line);
    const std::string shown = "\"" + shownLine(line) + "\"";
    if (strayTail(name)) {
      if (o.cancel)
        return shown + " is no file name: --cancel takes file names alone";
      // The example shows where the tail belongs, never the tail itself.
      const std::string previous =
          i > 0 ? std::string(requestFileName(o.lines[i - 1])) : "NAME";
      const std::string tail = name[0] == '!'
                                   ? std::string("!password")
                                   : std::string(1, name[0]) + "time";
      return shown + " is no file name: a password or update time goes with " +
             "its file name in one argument, quoted: quillmar-request " +
             o.address + " '" + previous + " " + tail + "'";
    }
    if (!usableLine(line)) return "not a request line: " + shown;
    if (o.cancel && name != line) {
      return shown + " is no file name: --cancel takes file names alone";
    }
  }
  return {};
}

// The nearest existing directory on the way to `dir`: who owns it owns
// what is created below it.
std::string nearestExisting(FileSystem& fs, std::string dir) {
  // Climbs one level at a time. For "/a/b/" where only "/a" exists, the separator is trimmed,
  // "/a/b" is no directory, and its parent is returned as "/a".
  while (true) {
    while (dir.size() > 1 && dir.back() == kSeparator) dir.pop_back();
    // An empty result stands for the current directory; the caller turns it into ".".
    if (fs.kind(dir) == FileKind::Directory || dir.empty()) return dir;
    std::string parent, name;
    splitPath(dir, parent, name);
    // Splitting no longer shortens the path, so going on would loop for ever.
    if (parent == dir) return dir;
    dir = parent;
  }
}

// A run as root would leave files binkd's user cannot change: the
// outbound, the directory the request goes to (or the nearest one on its
// way that exists), quillmar's working files and, when withdrawing, the
// hook's directory must be root's. 0, or 1 with one line per file of
// another user.
int refuseOthersFiles(Session& session, StreamSink& streams, const Options& o,
                      const RequestPlace& place) {
  FileSystem& fs = session.fs;
  if (fs.userId() != 0) return 0;
  std::vector<std::string> dirs{
      nearestExisting(fs, session.settings.outboundDir),
      nearestExisting(fs, place.dir.dir)};
  if (o.cancel && !session.settings.sentDir.empty()) {
    dirs.push_back(nearestExisting(fs, session.settings.sentDir));
  }
  std::vector<ForeignFile> foreign;
  std::string failedPath;
  if (!findForeignFiles(session, foreign, failedPath)) {
    return reportFailure(streams, failedPath, reasonText(errno));
  }
  for (const std::string& dir : dirs) {
    const std::string path = dir.empty() ? std::string(".") : dir;
    EntryInfo info;
    if (!fs.entryInfo(path, info))
      return reportFailure(streams, path, reasonText(errno));
    if (info.owner != 0) foreign.push_back({path, userName(info.owner)});
  }
  std::vector<std::string> said;
  for (const ForeignFile& f : foreign) {
    if (std::find(said.begin(), said.end(), f.path) != said.end()) continue;
    said.push_back(f.path);
    reportFailure(streams, f.path,
                  "belongs to " + f.user + "; run quillmar-request as " +
                      f.user + " (runuser -u " + f.user +
                      " -- quillmar-request ...)");
  }
  return said.empty() ? 0 : 1;
}

// Removes the run's own busy flag: one left behind would stop the node's
// mail until somebody removes it by hand. 0, or 1 (reported).
int releaseNodeFlag(RequestJob& job) {
  const std::string path = job.held.path;
  if (releaseBusyFlag(job.session.fs, job.held) || errno == ENOENT) return 0;
  return reportFailure(
      job.streams, path,
      "cannot remove this run's busy flag (" + reasonText(errno) +
          "); binkd leaves the node alone until it is removed");
}

}  // namespace

int reportFailure(StreamSink& streams, const std::string& path,
                  const std::string& reason) {
  streams.write(
      Stream::Err,
      terminalSafe("quillmar-request: " + path + ": " + reason) + "\n");
  return 1;
}

int takeNodeFlag(RequestJob& job, const std::string& dir, const char* nothing) {
  Session& session = job.session;
  BusyFlagListing flags(dir);
  std::string busyPath;
  const int waitSeconds = session.settings.busyWait;
  BusyResult taken = tryBusyFlag(session.fs, flags, job.place.requestName,
                                 processId(), job.held, busyPath);
  if (taken == BusyResult::Busy && waitSeconds > 0) {
    // Somebody at a terminal hears why nothing seems to happen.
    if (job.watched) {
      job.streams.write(
          Stream::Err,
          terminalSafe("quillmar-request: " + busyPath +
                       ": node busy (a mailer is in session with it); "
                       "waiting up to " +
                       std::to_string(waitSeconds) +
                       (waitSeconds == 1 ? " second" : " seconds") +
                       " for the session to end") +
              "\n");
    }
    int waitLeft = waitSeconds * 1000;
    taken = takeBusyFlag(session.fs, session.clock, waitLeft, flags,
                         job.place.requestName, processId(), job.held,
                         busyPath);
  }
  for (const RemovedFlag& removed : flags.removed) {
    job.streams.write(
        Stream::Err,
        terminalSafe("quillmar-request: " + removedFlagNote(removed)) + "\n");
  }
  switch (taken) {
    case BusyResult::Taken:
      return 0;
    case BusyResult::Busy:
      return reportFailure(
          job.streams, busyPath,
          std::string("node busy (a mailer is in session with it); ") +
              nothing);
    case BusyResult::Failed:
      break;
  }
  return reportFailure(job.streams, busyPath, reasonText(errno));
}

int refuseLinkedDirectory(RequestJob& job) {
  FileSystem& fs = job.session.fs;
  const std::optional<std::string> found = resolvePath(fs, job.place.dir.dir);
  if (!found)
    return reportFailure(job.streams, job.place.dir.dir, reasonText(errno));
  OutboundDir dir = job.place.dir;
  dir.dir = withSeparator(*found);
  std::string badPath;
  if (trustedOutboundDir(fs, dir, badPath)) return 0;
  if (errno != 0) return reportFailure(job.streams, badPath, reasonText(errno));
  job.streams.write(
      Stream::Err,
      terminalSafe("quillmar-request: " + untrustedLinkText(badPath)) + "\n");
  return 1;
}

int runRequest(const std::vector<std::string>& arguments, FileSystem& fs,
               const std::string& executablePath, StreamSink& streams,
               bool watched) {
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
      streams.write(Stream::Out,
                    std::string("quillmar-request ") + kReleaseVersion + "\n");
      return 0;
    } else if (a == "--cancel") {
      o.cancel = true;
    } else if ((a == "--flavour" || a == "--zone") &&
               i + 1 < arguments.size()) {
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
  if (o.cancel && o.flavour) {
    return badUsage(streams,
                    "--cancel leaves the flow file alone: no --flavour");
  }
  if (words.size() < 2) {
    return badUsage(streams, o.cancel
                                 ? "an address and a file name are needed"
                                 : "an address and a request line are needed");
  }
  o.address = words[0];
  o.lines.assign(words.begin() + 1, words.end());
  const std::optional<FullAddress> address = parseFullAddress(o.address);
  if (!address) {
    return badUsage(
        streams, "not an address zone:net/node[.point][@domain]: " + o.address);
  }
  if (const std::string why = refusedLine(o); !why.empty()) {
    return badUsage(streams, why);
  }

  const WorkingPaths paths = workingPaths(executablePath);
  Settings set;
  std::string failedPath, reason;
  // The command said back stops short of the request lines: they may
  // carry passwords.
  if (!loadSettingsQuietly(fs, paths.configPath, set, failedPath, reason,
                           "quillmar-request ...")) {
    return reportFailure(streams, failedPath, reason);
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
  if (!place) return reportFailure(streams, o.address, why);

  SystemClock clock;
  Console console(streams);
  Session session{fs, console, clock, paths};
  session.settings = set;
  if (refuseOthersFiles(session, streams, o, *place) != 0) return 1;

  // As IN and OUT, one run at a time on the working files, and a node's
  // request and flow files only under its busy flag; the flag goes before
  // the lock.
  RunLock lock;
  if (takeRunLock(session, lock) != Result::Ok) return 1;
  RequestJob job{
      session,
      streams,
      *place,
      fullAddressText(*address,
                      binkd == nullptr || findDomain(*binkd, address->domain) ==
                                              findDomain(*binkd, "")),
      {},
      watched};
  char flavour = o.flavour                       ? *o.flavour
                 : set.flowMode == FlowMode::Clo ? 'c'
                 : set.flowMode == FlowMode::Flo ? 'f'
                                                 : '-';
  // binkd calls a node only when its configuration gives a host to call
  // it at; a crash or normal flow file of any other node (a point, say)
  // waits unseen. Such a node gets a hold flow file: what it lists goes
  // out when the node calls. A flavour asked for is kept.
  std::string flavourNote;
  if (!o.flavour && flavour != '-' && binkd != nullptr &&
      !binkdCallsNode(*binkd, address->zone, address->net, address->node,
                      address->point)) {
    flavour = 'h';
    flavourNote =
        " (hold: binkd has no host to call the node at, so the request goes "
        "out when the node calls)";
  }
  const int code = o.cancel ? cancelRequest(job, o.lines)
                            : placeRequest(job, o.lines, flavour, flavourNote);
  const int released = releaseNodeFlag(job);
  releaseRunLock(session, lock);
  return code != 0 ? code : released;
}

}  // namespace quillmar
