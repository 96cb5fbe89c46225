/*
 * Reads a binkd configuration and the files it includes into one BinkdConfig, then answers
 * questions about domains, session passwords and which nodes are called. A single Reader carries
 * the state through nested includes, splitting lines into words and handing them on by keyword.
 * Order matters: short node addresses are completed from the main address known so far, and an
 * alias may name only a domain already read. The first error stops the whole reading and is
 * reported with its path and reason. Node lines whose address stays incomplete are not dropped but
 * raise flags, which make the later answers lean towards yes.
 */
#include "bso/binkd_config.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "bso/request_line.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace quillmar {
namespace {

// Includes nest at most this deep: a file that includes itself ends here.
constexpr int kMaxIncludeDepth = 16;

// A line break is not a blank here, since wordsOf() gets lines with their end already removed.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The words of one line.
std::vector<std::string> wordsOf(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && isBlank(line[i])) ++i;
    // "#" opens a comment only where a word would begin; in "a#b" it is part of the word.
    if (i >= line.size() || line[i] == '#') break;
    std::string word;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      // A backslash takes the next character as it is, inside quotes too; as the last character of
      // the line it stands for itself.
      if (c == '\\' && i + 1 < line.size()) {
        word += line[++i];
      } else if (c == '"') {
        // Quotes only switch blank splitting off and on, so "a b"c is the one word a bc, and a
        // pair with nothing between gives an empty word. An unclosed quote runs to the end of the
        // line.
        quoted = !quoted;
      } else if (!quoted && isBlank(c)) {
        break;
      } else {
        word += c;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

// A zone number: decimal digits, 1 to 65535.
bool zoneNumber(std::string_view text, int& zone) {
  // Five digits reach 99999 at most, so the sum cannot overflow an int. The zone is set only on
  // success.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  zone = value;
  return true;
}

// A decimal number of at most five digits.
bool number(std::string_view text, int& value) {
  if (text.empty() || text.size() > 5) return false;
  // Unlike zoneNumber(), this accepts 0 and changes the value even when it then fails, so the
  // result counts only when true is returned.
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// -1 marks a part not known. The point starts at 0, which means the node itself.
struct Address {
  int zone = -1, net = -1, node = -1, point = 0;
};

// An address as binkd writes it: [zone:][net/]node[.point][@domain], the
// parts left out taken from `main` (-1 where unknown). False when it is
// none.
bool parseAddress(std::string_view text, const Address& main, Address& a) {
  a = main;
  // The point is not inherited: with main 2:280/464.1, "5555" is 2:280/5555 with point 0, and
  // "5555.3" has point 3.
  a.point = 0;
  if (const std::size_t at = text.find('@'); at != std::string_view::npos) {
    text = text.substr(0, at);
  }
  if (const std::size_t colon = text.find(':');
      colon != std::string_view::npos) {
    if (!number(text.substr(0, colon), a.zone)) return false;
    text = text.substr(colon + 1);
  }
  if (const std::size_t slash = text.find('/');
      slash != std::string_view::npos) {
    if (!number(text.substr(0, slash), a.net)) return false;
    text = text.substr(slash + 1);
  }
  const std::size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    if (!number(text.substr(dot + 1), a.point)) return false;
    text = text.substr(0, dot);
  }
  // What remains must be a number, so the node itself is never taken from main: "2:280/" is no
  // address.
  return number(text, a.node);
}

struct Reader {
  FileSystem& fs;
  BinkdConfig& config;
  BinkdConfigFailure& failure;
  // Tell a line that was given from one that was missing, which the finished config alone would
  // not show.
  bool inboundSeen = false;
  bool nonsecureSeen = false;
  Address main;
  bool mainSeen = false;
  std::set<std::string> read;

  void addNode(std::string_view addressText, bool password, bool nodeLine,
               bool host) {
    Address a;
    // The zone or net stays -1 when a short address comes before any usable address line. No query
    // could match such a node, so flags record that it was there.
    if (!parseAddress(addressText, main, a) || a.zone < 0 || a.net < 0) {
      if (password) config.unknownPasswordNode = true;
      if (nodeLine) config.incompleteNodeLine = true;
      return;
    }
    config.nodes.push_back(
        {a.zone, a.net, a.node, a.point, password, nodeLine, host});
  }

  // node [options] address [hosts [password [flavour [obox [ibox]]]]];
  // "-" stands for a field left empty, and the options -bw and -pipe take
  // the next word.
  void nodeLine(const std::vector<std::string>& w, bool defaultNode) {
    std::vector<std::string_view> fields;
    // The default node has no address; an empty first field keeps the hosts at index 1 and the
    // password at index 2 for both kinds of line.
    if (defaultNode) fields.push_back("");
    for (std::size_t i = 1; i < w.size(); ++i) {
      // A lone "-" is one character long, so it passes this test and counts as an empty field, not
      // an option.
      if (w[i].size() > 1 && w[i][0] == '-') {
        if (equalsIgnoringCase(w[i], "-bw") ||
            equalsIgnoringCase(w[i], "-pipe")) {
          // Skips the option's value, which would otherwise be read as a field and shift those
          // after it.
          ++i;
        }
        continue;
      }
      fields.push_back(w[i] == "-" ? std::string_view()
                                   : std::string_view(w[i]));
    }
    // "node -bw 10k 2:280/464 - secret" leaves the address, an empty field and "secret": a
    // password but no host.
    const bool password = fields.size() > 2 && !fields[2].empty();
    const bool host = fields.size() > 1 && !fields[1].empty();
    if (defaultNode) {
      // Several default lines add up: one with a password is enough, and a later one without does
      // not undo it.
      config.defaultNodePassword = config.defaultNodePassword || password;
      config.defaultNodeHost = config.defaultNodeHost || host;
    } else if (!fields.empty()) {
      addNode(fields[0], password, true, host);
    }
  }

  // A file of "address password" lines (a first word "password" is
  // skipped, as ifcico's files have it).
  bool passwordsFile(const std::string& path) {
    // Entries from here are not node lines: sessionPasswordSet() counts them, binkdCallsNode()
    // passes over them. A file that cannot be read fails the whole configuration.
    std::string text;
    if (readTextFile(fs, path, text) != ReadStatus::Ok) {
      return fail(path, std::strerror(errno));
    }
    for (const std::string& line : wholeLines(text)) {
      std::vector<std::string> w = wordsOf(withoutLineEnd(line));
      if (!w.empty() && equalsIgnoringCase(w[0], "password"))
        w.erase(w.begin());
      if (w.size() >= 2) addNode(w[0], w[1] != "-", false, false);
    }
    return true;
  }

  // Returns false so that callers can record the reason and leave in one statement.
  bool fail(const std::string& path, const std::string& reason) {
    failure = {path, reason};
    return false;
  }

  bool domainLine(const std::string& path, int lineNumber,
                  const std::vector<std::string>& w) {
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (w.size() < 3) return fail(path, where + "domain line without a path");
    Domain d;
    d.name = w[1];
    if (equalsIgnoringCase(w[2], "alias-for")) {
      if (w.size() < 4) return fail(path, where + "alias-for names no domain");
      // The search ends at a real domain, so an alias of an alias is stored under the real
      // domain's name.
      const Domain* target = findDomain(config, w[3]);
      if (target == nullptr) {
        return fail(path,
                    where + "alias-for names no domain before it: " + w[3]);
      }
      // The name is copied before push_back(), which may move the vector's elements and leave the
      // pointer dangling.
      d.aliasFor = target->name;
      config.domains.push_back(std::move(d));
      return true;
    }
    if (w.size() < 4 || !zoneNumber(w[3], d.defaultZone)) {
      return fail(path, where + "domain " + w[1] + " has no default zone");
    }
    std::string outbound = w[2];
    // Trailing separators go so that "/ftn/outbound/" is split like "/ftn/outbound", with
    // "outbound" as the base name. The length test stops a path of separators alone from becoming
    // empty.
    while (outbound.size() > 1 && outbound.back() == kSeparator) {
      outbound.pop_back();
    }
    splitPath(outbound, d.parentDir, d.baseName);
    if (d.baseName.empty() || !isPlainName(d.baseName)) {
      return fail(path,
                  where + "domain " + w[1] + " names no outbound directory");
    }
    config.domains.push_back(std::move(d));
    return true;
  }

  bool readFile(const std::string& path, int depth) {
    // The main file has depth 0, so sixteen nested levels are read and the seventeenth fails.
    if (depth > kMaxIncludeDepth) {
      return fail(path, "included more than " +
                            std::to_string(kMaxIncludeDepth) + " levels deep");
    }
    // A file included again adds nothing its first reading did not give:
    // each is read once, however often the files include it (one that
    // includes itself still ends at the depth limit).
    if (read.count(path) != 0) return true;
    std::string text;
    if (readTextFile(fs, path, text) != ReadStatus::Ok) {
      return fail(path, std::strerror(errno));
    }
    int lineNumber = 0;
    for (const std::string& line : wholeLines(text)) {
      // Counted before empty lines are skipped, so that messages give the line as an editor shows
      // it.
      ++lineNumber;
      const std::vector<std::string> w = wordsOf(withoutLineEnd(line));
      if (w.empty()) continue;
      const std::string& key = w[0];
      if (equalsIgnoringCase(key, "domain")) {
        if (!domainLine(path, lineNumber, w)) return false;
      } else if (equalsIgnoringCase(key, "include") && w.size() >= 2) {
        if (!readFile(w[1], depth + 1)) return false;
      } else if (equalsIgnoringCase(key, "inbound") && w.size() >= 2) {
        // A later inbound line replaces an earlier one, whereas for addresses the first usable
        // line wins.
        config.inbound = withSeparator(w[1]);
        inboundSeen = true;
      } else if (equalsIgnoringCase(key, "inbound-nonsecure") &&
                 w.size() >= 2) {
        config.inboundNonsecure = withSeparator(w[1]);
        nonsecureSeen = true;
      } else if (equalsIgnoringCase(key, "address") && w.size() >= 2 &&
                 !mainSeen) {
        Address a;
        // Parsed against an empty address, so parts left out stay -1. A line that does not parse
        // is passed over, and the next address line gets its chance.
        if (parseAddress(w[1], Address{}, a)) {
          main = a;
          mainSeen = true;
        }
      } else if (equalsIgnoringCase(key, "node") ||
                 equalsIgnoringCase(key, "defnode")) {
        nodeLine(w, equalsIgnoringCase(key, "defnode"));
      } else if (equalsIgnoringCase(key, "passwords") && w.size() >= 2) {
        if (!passwordsFile(w[1])) return false;
      }
    }
    // Marked only when finished: a file still being read is not in the set, so including itself
    // leads to the depth limit instead of passing as done.
    read.insert(path);
    return true;
  }
};

}  // namespace

bool readBinkdConfig(FileSystem& fs, const std::string& path,
                     BinkdConfig& config, BinkdConfigFailure& failure) {
  // Starts from an empty config, so nothing from an earlier reading remains. After a failure it
  // may be partly filled.
  config = BinkdConfig{};
  Reader reader{fs, config, failure};
  if (!reader.readFile(path, 0)) return false;
  // The empty name asks for any domain that is not an alias; aliases alone are not enough.
  if (findDomain(config, "") == nullptr) {
    return reader.fail(path, "no domain line with an outbound");
  }
  if (!reader.inboundSeen) return reader.fail(path, "no inbound line");
  // Settled after all files are read, because the two inbound lines may come in either order.
  if (!reader.nonsecureSeen) config.inboundNonsecure = config.inbound;
  return true;
}

bool sessionPasswordSet(const BinkdConfig& config, int zone, int net, int node,
                        int point) {
  // A password belongs to a node that could not be identified, and it might be this one.
  if (config.unknownPasswordNode) return true;
  bool named = false;
  for (const BinkdNode& n : config.nodes) {
    if (n.zone != zone || n.net != net || n.node != node || n.point != point) {
      continue;
    }
    // One entry with a password decides, wherever it stands, so a node line without one does not
    // hide an entry from a passwords file.
    if (n.password) return true;
    named = true;
  }
  // The default holds only for nodes not listed: one listed without a password gives false even
  // when the default has one.
  return !named && config.defaultNodePassword;
}

bool binkdCallsNode(const BinkdConfig& config, int zone, int net, int node,
                    int point) {
  if (config.incompleteNodeLine) return true;
  bool named = false;
  for (const BinkdNode& n : config.nodes) {
    // Entries from passwords files are skipped, so a node named only there still gets the
    // default's answer.
    if (!n.nodeLine || n.zone != zone || n.net != net || n.node != node ||
        n.point != point) {
      continue;
    }
    if (n.host) return true;
    named = true;
  }
  return !named && config.defaultNodeHost;
}

// The pointer leads into config.domains and holds only until that vector changes. Of several
// domains with the same name, the first one wins.
const Domain* findDomain(const BinkdConfig& config, const std::string& name) {
  for (const Domain& d : config.domains) {
    if (!name.empty() && !equalsIgnoringCase(d.name, name)) continue;
    if (d.aliasFor.empty()) return &d;
    if (name.empty()) continue;
    // An alias is followed by the name it stores, so callers get the domain that has the directory
    // and zone.
    return findDomain(config, d.aliasFor);
  }
  return nullptr;
}

}  // namespace quillmar
