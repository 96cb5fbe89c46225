// The request files binkd reported as sent. binkd's hook (shipped with the
// package) writes one record into the SENTDIR directory for each request
// file binkd sends, at the moment it sends it; IN merges the records into
// the pending-request file and removes them, so a request is followed
// whoever wrote its request file and whichever session sent it.
//
// A record is a regular file whose name ends with ".sent" and does not
// begin with "." (the hook writes it under a hidden name and renames it
// when it is whole). Its first line is the full path of the request file
// as binkd had it; every further line is a line of that request file as
// it was sent, whole. Read as text: carriage returns are dropped and a
// Ctrl-Z ends it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bso/outbound_tree.h"
#include "platform/file_system.h"

namespace quillmar {

struct SentRecord {
  std::string fileName;     // the record's own name in the directory
  std::string requestPath;  // the first line
  // The request file's lines, each whole with its line feed (a last line
  // without one keeps every character).
  std::vector<std::string> lines;
};

// True for the name of a record as the hook leaves it.
bool isSentRecordName(std::string_view name);

// Reads every record of `sentDir` (ends with the separator) in byte order
// of their names. A directory that does not exist holds none. False, with
// errno set and the path in `failedPath`, when the directory exists but
// cannot be listed, or a record cannot be read (a record that vanished
// meanwhile was merged by another run and is left out).
bool readSentRecords(FileSystem& fs, const std::string& sentDir,
                     std::vector<SentRecord>& records, std::string& failedPath);

// The header under which the pending-request file keeps the request file
// `requestPath`: its name under the key of the directory of `list` that
// holds it (the same directory as configured, or as it resolves). False
// when no directory of the list holds it or its name is no request file's
// ("*.req").
bool sentRecordHeader(FileSystem& fs, const OutboundList& list,
                      std::string_view requestPath, std::string& header);

// Replaces the record `fileName` of `sentDir` with `record` (its path and
// lines), or removes it when it has no line left. False, with errno set,
// on failure; the old record stays then.
bool rewriteSentRecord(FileSystem& fs, const std::string& sentDir,
                       const SentRecord& record);

}  // namespace quillmar
