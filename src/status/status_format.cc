// The two forms of the status report: an aligned plain-text table and a
// JSON document.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/terminal.h"
#include "status/status.h"

namespace quillmar {
namespace {

// Turns a finished StatusReport into text, either the table or the JSON document. writeTable and
// writeJson build their output in one string and hand it to the sink through flushSome after a
// request file's block, then pass on the rest in a last call. formatTable and formatJson run the
// same writers with a sink that collects the parts into one string. Both forms take an entry's
// name from entryName and its files from arrivedAs, so an entry must be passed with the report and
// request file it belongs to. Names go through terminalSafe or assignSafe for the table and
// through jsonString for JSON.
const char* stateText(EntryState state) {
  switch (state) {
    case EntryState::Arrived:
      return "arrived";
    case EntryState::Magic:
      return "magic";
    case EntryState::Queued:
      return "waiting to be sent";
    case EntryState::Sent:
      return "sent, no answer judged yet";
  }
  // Reached only by a value outside the four cases. With no default in the switch, a compiler can
  // warn when a new enumerator is left out.
  return "?";
}

// The state's word in JSON, one word each.
const char* stateKey(EntryState state) {
  switch (state) {
    case EntryState::Queued:
      return "queued";
    case EntryState::Sent:
      return "sent";
    case EntryState::Arrived:
    case EntryState::Magic:
      // These two states share the table's words, which are single words already. Rewording them
      // in stateText would therefore change the JSON as well.
      break;
  }
  return stateText(state);
}

// Characters on the terminal: UTF-8 continuation bytes take no column.
std::size_t columns(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) {
    // A continuation byte has 10 as its top two bits. For the bytes C3 A9, C3 & C0 gives C0 and
    // counts, while A9 & C0 gives 80 and does not, so the character takes one column.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

using Row = std::vector<std::string>;

// What terminalSafe gives, without a copy for plain printable text.
void assignSafe(std::string& cell, std::string_view text) {
  for (const char c : text) {
    // Bytes from 0x80 up are caught whether char is signed or not: as signed they are negative and
    // so below 0x20, as unsigned they are above 0x7E.
    if (c < 0x20 || c > 0x7E) {
      cell = terminalSafe(text);
      return;
    }
  }
  cell.assign(text);
}

// Appends `rows` with their cells padded to the widest cell of each
// column; the last column is not padded and no line ends in blanks.
void appendAlignedRows(std::string& out, std::span<const Row> rows,
                       std::string_view indent) {
  std::vector<std::size_t> widths;
  for (const Row& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Widths are counted in columns, not bytes, and the padding below must use the same measure
      // or rows with multi-byte names would shift.
      widths[i] = std::max(widths[i], columns(row[i]));
    }
  }
  for (const Row& row : rows) {
    // Marks where this line begins, so that trimming its trailing blanks cannot eat into text
    // written before it.
    const std::size_t start = out.size();
    out += indent;
    for (std::size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      if (i + 1 < row.size()) {
        // The subtraction cannot wrap, because the width is the maximum over these same rows.
        // "FILES" under a widest cell of "NODELIST.ZIP" gets 12 - 5 + 2 = 9 blanks.
        out.append(widths[i] - columns(row[i]) + 2, ' ');
      }
    }
    while (out.size() > start && out.back() == ' ') out.pop_back();
    out += '\n';
  }
}

void appendSizeText(std::string& text, const ArrivedFile& f) {
  // The unknown size is a marker value of the size field, so it has to be tested before the number
  // is printed.
  if (f.size == ArrivedFile::kUnknownSize) {
    text += "size unknown";
    return;
  }
  text += std::to_string(f.size);
  text += f.size == 1 ? " byte" : " bytes";
}

// The ARRIVED AS cell of `e`, into `text`.
void assignArrivedText(std::string& text, const RequestFileStatus& g,
                       const StatusEntry& e) {
  // The cell may still hold text of an earlier request file; without this an entry with no arrived
  // file would show it.
  text.clear();
  const std::span<const ArrivedFile> files = arrivedAs(g, e);
  if (files.empty()) return;
  const ArrivedFile& first = files.front();
  std::string name;
  assignSafe(name, first.name);
  text += name;
  text += ", ";
  appendSizeText(text, first);
  if (files.size() > 1) {
    // Only the first file is named. Two matches for a pattern give, for example, "NEWS.001, 8
    // bytes, and 1 more".
    text += ", and " + std::to_string(files.size() - 1) + " more";
  }
}

std::string requestFileLine(const RequestFileStatus& g) {
  std::string line = terminalSafe(g.name);
  line += "  node ";
  // The full address wins over the short one, and a dash stands for a name that gave neither.
  line += g.fullAddress   ? fullAddressText(*g.fullAddress, g.defaultDomain)
          : g.address ? addressText(*g.address)
                      : std::string("-");
  if (g.flowFiles.empty()) {
    line += "  no flow file";
  } else {
    line += g.flowFiles.size() == 1 ? "  flow file " : "  flow files ";
    for (std::size_t i = 0; i < g.flowFiles.size(); ++i) {
      if (i > 0) line += ", ";
      line += terminalSafe(g.flowFiles[i].name) + " (" +
              g.flowFiles[i].flavour + ")";
    }
  }
  if (!g.present) line += "  (request file not in the outbound)";
  return line + "\n";
}

std::string maxCounterText(int maxCounter) {
  return maxCounter > 0 ? std::to_string(maxCounter) : std::string("endless");
}

std::string counterTriesText(std::int32_t count, int maxCounter) {
  if (maxCounter <= 0) return "endless";
  // A row at 1 or below has no try left, and a higher one has its count less one: 2 gives "1".
  // writeJson repeats this rule in numbers, so change both together.
  return count <= 1 ? "at end" : std::to_string(count - 1);
}

// A JSON string: quotes, backslashes and control characters escaped, bytes
// that are no UTF-8 given as U+FFFD.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  // The loop has no increment of its own: decodeUtf8 moves i past the bytes it has read.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = decodeUtf8(text, i);
    if (c == U'"') {
      out += "\\\"";
    } else if (c == U'\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      appendUtf8(out, c);
    }
  }
  return out + "\"";
}

template <typename T>
std::string jsonOptional(const std::optional<T>& value) {
  return value ? std::to_string(*value) : std::string("null");
}

// Gives null when the short address is absent, whatever the full one holds. Without a full address
// the point is 0 and the text is the short form.
std::string jsonAddress(const RequestFileStatus& g) {
  const std::optional<NodeAddress>& a = g.address;
  if (!a) return "null";
  const FullAddress* full = g.fullAddress ? &*g.fullAddress : nullptr;
  return "{\"zone\": " + jsonOptional(a->zone) +
         ", \"net\": " + std::to_string(a->net) +
         ", \"node\": " + std::to_string(a->node) +
         ", \"point\": " + std::to_string(full != nullptr ? full->point : 0) +
         ", \"domain\": " + (g.domain.empty() ? "null" : jsonString(g.domain)) +
         ", \"text\": " +
         jsonString(full != nullptr ? fullAddressText(*full, g.defaultDomain)
                                    : addressText(*a)) +
         "}";
}

std::string jsonOptionalText(const std::string& text) {
  return text.empty() ? std::string("null") : jsonString(text);
}

// Hands the text made so far to `sink` once it is long enough: a report of
// hundreds of thousands of entries is never held as one text.
void flushSome(std::string& out, const TextSink& sink) {
  // Less than 65,536 bytes stay in the buffer for a later call. The sink has to use the text
  // before it returns, since the buffer is cleared right after.
  if (out.size() < (std::size_t{1} << 16)) return;
  sink(out);
  out.clear();
}

}  // namespace

std::string formatTable(const StatusReport& r) {
  std::string text;
  writeTable(r, [&text](std::string_view part) { text += part; });
  return text;
}

std::string formatJson(const StatusReport& r) {
  std::string text;
  writeJson(r, [&text](std::string_view part) { text += part; });
  return text;
}

void writeTable(const StatusReport& r, const TextSink& sink) {
  std::string out;
  if (!r.pending) {
    // This line replaces only the list of request files; the leftover counter rows further down
    // are still written.
    out += std::string(kNothingPending) + "\n";
  } else {
    out += "Pending requests in " + terminalSafe(r.paths.pendingPath) + "\n";
    out += "inbound " + terminalSafe(r.inboundDir) + ", ";
    if (!r.nonsecureInboundDir.empty()) {
      out += "inbound-nonsecure " + terminalSafe(r.nonsecureInboundDir) + ", ";
    }
    out += "outbound " +
           terminalSafe(r.outboundDir) + ", MAXCOUNTER " +
           maxCounterText(r.maxCounter) + "\n";
    // Points at the domain of the last heading, inside the report. Null means no heading yet, so
    // the first request file gets one even if its domain is empty.
    const std::string* domain = nullptr;
    // Row 0 stays the heading for every request file; entry i goes into row i + 1.
    std::vector<Row> rows{{"FILE", "STATE", "TRIES LEFT", "ARRIVED AS"}};
    for (const RequestFileStatus& g : r.requestFiles) {
      // With binkd's table the request files stand by domain.
      if (!r.binkdConfig.empty() && (domain == nullptr || *domain != g.domain)) {
        domain = &g.domain;
        out += "\nDomain " + (g.domain.empty() ? std::string("-")
                                                : terminalSafe(g.domain)) +
               "\n";
      }
      out += "\n" + requestFileLine(g);
      if (g.entries.empty()) {
        out += "  (no entries)\n";
        continue;
      }
      // The rows' cells are kept from one request file to the next.
      if (rows.size() < g.entries.size() + 1) rows.resize(g.entries.size() + 1);
      for (std::size_t i = 0; i < g.entries.size(); ++i) {
        const StatusEntry& e = g.entries[i];
        Row& row = rows[i + 1];
        row.resize(4);
        assignSafe(row[0], entryName(r, e));
        row[1] = stateText(e.state);
        row[2] = triesText(e, r.maxCounter);
        assignArrivedText(row[3], g, e);
      }
      // The rows never shrink, so after a file with 7 entries a file with 2 still has 8 rows here.
      // The span passes on just the first 3, which keeps old rows out of both the output and the
      // column widths.
      appendAlignedRows(
          out, std::span<const Row>(rows.data(), g.entries.size() + 1), "  ");
      flushSome(out, sink);
    }
  }
  if (!r.notPending.empty()) {
    out += "\nCounter rows of names no longer pending:\n";
    std::vector<Row> rows{{"NAME", "COUNT", "TRIES LEFT"}};
    for (const CounterEntry& row : r.notPending) {
      rows.push_back({terminalSafe(row.name), std::to_string(row.count),
                      counterTriesText(row.count, r.maxCounter)});
    }
    appendAlignedRows(out, rows, "  ");
  }
  // Hands over whatever is left, which can be an empty text if the last flush took everything.
  sink(out);
}

void writeJson(const StatusReport& r, const TextSink& sink) {
  // An endless counter has no number.
  const std::string maxCounter =
      r.maxCounter > 0 ? std::to_string(r.maxCounter) : std::string("null");
  std::string out = "{\n";
  out += "  \"schema\": \"quillmar-status\",\n";
  out += "  \"version\": " + std::to_string(kStatusSchemaVersion) + ",\n";
  out += "  \"pendingFile\": " + jsonString(r.paths.pendingPath) + ",\n";
  out += "  \"counterFile\": " + jsonString(r.paths.counterPath) + ",\n";
  out += "  \"inbound\": " + jsonString(r.inboundDir) + ",\n";
  out += "  \"outbound\": " + jsonString(r.outboundDir) + ",\n";
  out += "  \"inboundNonsecure\": " + jsonOptionalText(r.nonsecureInboundDir) +
         ",\n";
  out += "  \"binkdConfig\": " + jsonOptionalText(r.binkdConfig) + ",\n";
  out += "  \"sentDir\": " + jsonOptionalText(r.sentDir) + ",\n";
  out += "  \"maxCounter\": " + maxCounter + ",\n";
  // The std::string is needed because a literal and a const char* cannot be joined with +.
  out +=
      std::string("  \"pending\": ") + (r.pending ? "true" : "false") + ",\n";
  out += "  \"requestFiles\": [";
  for (std::size_t gi = 0; gi < r.requestFiles.size(); ++gi) {
    const RequestFileStatus& g = r.requestFiles[gi];
    // The separator is written before each item instead of after it, so no comma follows the last
    // one. The other lists here work the same way.
    out += gi == 0 ? "\n" : ",\n";
    out += "    {\n";
    out += "      \"name\": " + jsonString(g.name) + ",\n";
    out += std::string("      \"present\": ") + (g.present ? "true" : "false") +
           ",\n";
    out += "      \"address\": " + jsonAddress(g) + ",\n";
    out += "      \"domain\": " + jsonOptionalText(g.domain) + ",\n";
    out += "      \"directory\": " + jsonOptionalText(g.directory) + ",\n";
    out += "      \"flowFiles\": [";
    for (std::size_t i = 0; i < g.flowFiles.size(); ++i) {
      out += i == 0 ? "" : ", ";
      out += "{\"name\": " + jsonString(g.flowFiles[i].name) +
             ", \"flavour\": " + jsonString(g.flowFiles[i].flavour) + "}";
    }
    out += "],\n";
    out += "      \"entries\": [";
    for (std::size_t ei = 0; ei < g.entries.size(); ++ei) {
      const StatusEntry& e = g.entries[ei];
      out += ei == 0 ? "\n" : ",\n";
      out += "        {\"file\": " + jsonString(entryName(r, e)) +
             ", \"state\": " + jsonString(stateKey(e.state)) +
             ", \"arrivedAs\": [";
      const std::span<const ArrivedFile> files = arrivedAs(g, e);
      for (std::size_t i = 0; i < files.size(); ++i) {
        out += i == 0 ? "" : ", ";
        out += "{\"name\": " + jsonString(files[i].name) +
               ", \"size\": " +
               (files[i].size == ArrivedFile::kUnknownSize
                    ? std::string("null")
                    : std::to_string(files[i].size)) +
               "}";
      }
      // The two numbers are independent: an entry without a counter row has a null counter, yet
      // with a MAXCOUNTER of 3 it still has 3 tries left.
      out += "], \"counter\": " + jsonOptional(entryCounter(e)) +
             ", \"triesLeft\": " + jsonOptional(triesLeft(e, r.maxCounter)) +
             ", \"inPendingFile\": " + (e.inPendingFile ? "true" : "false") +
             "}";
    }
    // An empty list closes on the line that opened it, as [].
    out += g.entries.empty() ? "]\n" : "\n      ]\n";
    out += "    }";
    flushSome(out, sink);
  }
  out += r.requestFiles.empty() ? "],\n" : "\n  ],\n";
  out += "  \"counterRowsNotPending\": [";
  for (std::size_t i = 0; i < r.notPending.size(); ++i) {
    const CounterEntry& row = r.notPending[i];
    // The numeric form of counterTriesText: "at end" becomes 0 and "endless" becomes null, while a
    // count of 3 gives 2.
    const std::optional<int> tries =
        r.maxCounter > 0
            ? std::optional<int>(row.count <= 1 ? 0 : row.count - 1)
            : std::nullopt;
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"name\": " + jsonString(row.name) +
           ", \"count\": " + std::to_string(row.count) +
           ", \"triesLeft\": " + jsonOptional(tries) + "}";
  }
  out += r.notPending.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  // Parts flushed earlier are no complete document by themselves; this call delivers the closing
  // brace.
  sink(out);
}

}  // namespace quillmar
