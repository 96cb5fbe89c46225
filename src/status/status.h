// quillmar-status: shows what the pending-request file still waits for,
// reading beside the running quillmar and never writing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bso/node_address.h"
#include "bso/outbound_tree.h"
#include "counters/counter_table.h"
#include "session/session.h"

namespace quillmar {

class FileSystem;
class StreamSink;

// quillmar-status: what the pending-request file still waits for, read
// beside the running quillmar and never written. Everything below only
// reads: the configuration, QUILLMAR.TMP, QUILLMAR.CNT, one listing of the
// outbound and one of the inbound directory, the records of binkd's hook
// in SENTDIR, and each request file once.

// What the next OUT pass would find for a pending name right now.
enum class EntryState : std::uint8_t {
  Arrived,  // a file answering to the name is in the inbound directory
  Magic,    // the name holds no "." (the other node resolves it)
  // Missing, and its whole request line is a line of its request file:
  // the mailer has not sent it yet, and OUT leaves it waiting.
  Queued,
  // Missing, and its request file does not list it (or is gone): the
  // mailer sent it, and the next OUT judges what came back.
  Sent,
};

struct ArrivedFile {
  std::string_view name;  // as stored in the inbound directory
  std::uint64_t size = kUnknownSize;
  // The size of a file whose size could not be queried.
  static constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
};

// One pending name, kept small: a hub holds hundreds of thousands of them
// until the report is written. Its name is a place in what the report
// keeps (see entryName).
struct StatusEntry {
  std::uint32_t nameAt = 0, nameSize = 0;
  // Arrived: its files are the request file's `arrived` from here up to
  // where the next entry's begin (see arrivedAs).
  std::uint32_t firstArrived = 0;
  // The smallest count among the name's counter rows, when it has one.
  std::int32_t count = 0;
  EntryState state = EntryState::Sent;
  bool hasCounter = false;
  // False for a line that only a record of binkd's hook holds so far (the
  // next IN merges it into QUILLMAR.TMP).
  bool inPendingFile = true;
};

// The smallest count among the name's counter rows; none without a row.
inline std::optional<std::int32_t> entryCounter(const StatusEntry& e) {
  return e.hasCounter ? std::optional<std::int32_t>(e.count) : std::nullopt;
}

// How many more times OUT may request the name: MAXCOUNTER without a
// counter row, the count less one with one, 0 ("at end") at a count of 1
// or less. None when MAXCOUNTER is endless or the name arrived or is magic
// (its row is dropped then).
std::optional<int> triesLeft(const StatusEntry& e, int maxCounter);

struct FlowFile {
  std::string name;
  std::string flavour;  // crash, direct, normal, hold, immediate or "?"
};

struct RequestFileStatus {
  std::string name;      // as the header of QUILLMAR.TMP names it
  bool present = false;  // the outbound directory holds it now
  std::optional<NodeAddress> address;
  // With binkd's domain table: the request file's directory, its domain
  // and its full address (a point's too).
  std::string directory;
  std::string domain;
  std::optional<FullAddress> fullAddress;
  bool defaultDomain = true;
  std::vector<FlowFile> flowFiles;  // every flavour present, byte order
  std::vector<StatusEntry> entries;
  std::vector<ArrivedFile> arrived;  // those of every entry, in their order
};

// Every file that answers to the arrived entry `e` of `group` (one of its
// entries), in byte order.
inline std::span<const ArrivedFile> arrivedAs(const RequestFileStatus& group,
                                              const StatusEntry& e) {
  const std::size_t next = static_cast<std::size_t>(&e - group.entries.data()) + 1;
  const std::size_t end = next < group.entries.size()
                              ? group.entries[next].firstArrived
                              : group.arrived.size();
  return std::span<const ArrivedFile>(group.arrived)
      .subspan(e.firstArrived, end - e.firstArrived);
}

// What the entries' names and the arrived files' names are kept in: the
// text of QUILLMAR.TMP, the names that only records of binkd's hook hold,
// and the inbound names as listed. Shared by every copy of the report.
struct StatusSources;

struct StatusReport {
  WorkingPaths paths;
  std::string inboundDir, outboundDir;
  // With BINKDCONFIG: its path, the domain table, and the inbound of
  // unprotected sessions when it is another directory.
  std::string binkdConfig;
  BinkdConfig binkd;
  std::string nonsecureInboundDir;
  int maxCounter = kEndlessCounter;
  // SENTDIR as configured; empty when binkd's hook records nothing.
  std::string sentDir;
  // False when QUILLMAR.TMP is missing or holds nothing, and no record of
  // binkd's hook holds a line.
  bool pending = false;
  std::vector<RequestFileStatus> requestFiles;
  // Counter rows whose name is no pending file name, in file order.
  std::vector<CounterEntry> notPending;
  // Records of binkd's hook that were left out, each as "<record>: <why>",
  // for a warning line on standard error.
  std::vector<std::string> warnings;
  std::shared_ptr<const StatusSources> sources;
};

// The request line's first word of an entry of `report`, never more.
std::string_view entryName(const StatusReport& report, const StatusEntry& e);

// What could not be read, for "quillmar-status: <path>: <reason>".
struct StatusFailure {
  std::string path;
  std::string reason;
};

// Reads everything the report needs. False, with `failure` set, when a
// working file or a directory could not be read. `command` is the
// program's command line, for a failure that tells how to run it as
// another user.
bool collectStatus(FileSystem& fs, const WorkingPaths& paths,
                   StatusReport& report, StatusFailure& failure,
                   const std::string& command = "quillmar-status");

// A directory quillmar works in, for programs such as the session
// wrapper: "outbound" (a directory of request files of the outbound
// trees), "inbound", "inbound-nonsecure", "transfer" or "sent".
struct WorkDirectory {
  std::string kind;
  std::string path;  // as quillmar uses it, ending with the separator
};

// Every directory quillmar works in: the directories of request files as
// quillmar IN lists them (the primary one first, then with binkd's table
// every zone and point directory of every domain), the inbound, the inbound
// of unprotected sessions when it is another directory, the transfer
// directory and SENTDIR when they are set. False, with `failure` set,
// when the configuration cannot be read or a directory of the trees
// cannot be listed.
bool collectDirectories(FileSystem& fs, const WorkingPaths& paths,
                        std::vector<WorkDirectory>& dirs,
                        StatusFailure& failure,
                        const std::string& command = "quillmar-status");

// One record "<kind>\t<path>\0" per directory, the bytes of the path as
// they are: a NUL byte is the one byte no path holds.
std::string formatDirectories(const std::vector<WorkDirectory>& dirs);

// "at end", "endless", "-" or the number.
std::string triesText(const StatusEntry& entry, int maxCounter);

// The aligned plain-text table (no colours, control characters as "?").
std::string formatTable(const StatusReport& report);
// The JSON document, schema "quillmar-status" version 3.
std::string formatJson(const StatusReport& report);
// The same texts, handed to `sink` a part at a time.
using TextSink = std::function<void(std::string_view)>;
void writeTable(const StatusReport& report, const TextSink& sink);
void writeJson(const StatusReport& report, const TextSink& sink);

inline constexpr int kStatusSchemaVersion = 3;
inline constexpr const char* kNothingPending =
    "nothing pending (quillmar IN has not run, or nothing was requested)";

// The whole command: options, reading, output. Returns the exit code:
// 0 everything read, 1 something could not be read, 2 a bad option. The
// records of --directories go to `records` (standard output, byte for
// byte), everything else to `streams`.
int runStatus(const std::vector<std::string>& arguments, FileSystem& fs,
              const std::string& executablePath, StreamSink& streams,
              StreamSink& records);

}  // namespace quillmar
