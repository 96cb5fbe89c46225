/*
 * Maps between Fido-style node addresses, the outbound directories holding their request files,
 * and the short header names used for those files. listOutbounds walks the disk into an
 * OutboundList, primary directory first, while resolveHeader and requestPlace work out a directory
 * from text and configuration without looking at the disk. The key of an OutboundDir ties these
 * together: it is empty for the primary directory and "domain/zonedir" or
 * "domain/zonedir/pointdir" elsewhere, and headerName and resolveHeader convert through it.
 * Symbolic links are judged in lookAt, which both the listing and trustedOutboundDir go through.
 */
#include "bso/outbound_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <tuple>

#include "bso/node_address.h"
#include "platform/paths.h"

namespace quillmar {
namespace {

// The empty text is refused, since all_of alone would accept it.
bool allHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isHexDigit);
}

// The zone of a zone directory's name: the domain's default zone for the
// base name itself, the hexadecimal extension for "<base>.ZZZ" (three or
// more digits, as BSO writes them).
std::optional<int> zoneOfDirName(const Domain& d, std::string_view name) {
  if (equalsIgnoringCase(name, d.baseName)) return d.defaultZone;
  const std::size_t base = d.baseName.size();
  // The 4 is the dot and at least three digits; this test also keeps name[base] within the name.
  if (name.size() < base + 4 || name[base] != '.' ||
      !equalsIgnoringCase(name.substr(0, base), d.baseName)) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(base + 1);
  // Three or four digits pass: "outbound.00a" gives zone 10, while "outbound.old" is no zone
  // directory at all.
  if (digits.size() > 4 || !allHex(digits)) return std::nullopt;
  const std::optional<int> zone = hexNumber(digits);
  if (!zone || *zone == 0) return std::nullopt;
  return zone;
}

// The net and node of a point directory's name "NNNNnnnn.pnt".
bool pointDirName(std::string_view name, int& net, int& node) {
  // The length is tested first because substr(8) throws on a name shorter than that. All eight
  // digits are known to be hexadecimal before hexNumber's results are dereferenced below.
  if (name.size() != 12 || !equalsIgnoringCase(name.substr(8), ".pnt") ||
      !allHex(name.substr(0, 8))) {
    return false;
  }
  // "139c0064.pnt" gives net 0x139c = 5020 and node 0x64 = 100.
  net = *hexNumber(name.substr(0, 4));
  node = *hexNumber(name.substr(4, 4));
  return true;
}

// `digits` is a minimum width, not a limit: 2 in three digits is "002", but 4096 becomes "1000".
// The buffer has room for the eight digits of any 32-bit value.
std::string hexText(int value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits,
                static_cast<unsigned>(value));
  return text;
}

// The inverse of zoneOfDirName: the default zone has the bare base name, and zone 2 has the
// extension ".002".
std::string zoneDirName(const Domain& d, int zone) {
  if (zone == d.defaultZone) return d.baseName;
  return d.baseName + "." + hexText(zone, 3);
}

// The key is built from the domain and directory names passed in, not from zoneDir.key, because
// that is empty when the zone directory is the primary one. bossNet and bossNode are set together,
// so testing bossNet is enough to recognise a point directory.
OutboundDir pointDir(const OutboundDir& zoneDir, const std::string& domain,
                     const std::string& zoneDirName, const std::string& name,
                     int net, int node) {
  OutboundDir p;
  p.dir = zoneDir.dir + name + kSeparator;
  p.key = domain + kSeparator + zoneDirName + kSeparator + name;
  p.domain = zoneDir.domain;
  p.zone = zoneDir.zone;
  p.bossNet = net;
  p.bossNode = node;
  return p;
}

// The path without its final separators.
std::string withoutSeparator(std::string path) {
  while (path.size() > 1 && path.back() == kSeparator) path.pop_back();
  // The root "/" keeps its separator. Stripping matters before an entry is looked at, since on
  // POSIX a trailing separator makes the path name a link's target instead of the link.
  return path;
}

enum class Entry { Absent, Directory, Other, UntrustedLink, Failed };

// What the entry `path` in the directory `holder` is, a symbolic link
// followed only when it and `holder` belong to the running user or root
// and no group or other user can write `holder`. Failed, with errno set,
// when it cannot be looked at: a read error is never taken for "absent".
Entry lookAt(FileSystem& fs, const std::string& holder,
             const std::string& path) {
  EntryInfo info;
  if (!fs.entryInfo(path, info))
    return errno == ENOENT ? Entry::Absent : Entry::Failed;
  // Ownership and mode matter for links only; a real directory or file is reported as it is.
  if (!info.isLink) return info.isDirectory ? Entry::Directory : Entry::Other;
  const std::uint32_t user = fs.userId();
  EntryInfo dir;
  if (!fs.entryInfo(withoutSeparator(holder), dir)) return Entry::Failed;
  // 022 holds the write bits of group and others: a holder of mode 0755 passes, one of 0775 leaves
  // 020 and fails.
  const bool trusted = (info.owner == user || info.owner == 0) &&
                       (dir.owner == user || dir.owner == 0) &&
                       (dir.mode & 022) == 0;
  if (!trusted) return Entry::UntrustedLink;
  switch (fs.kind(path)) {
    case FileKind::Directory:
      return Entry::Directory;
    // A link whose target is missing counts as no entry.
    case FileKind::Missing:
      return Entry::Absent;
    default:
      return Entry::Other;
  }
}

// The entries of `dir` that are directories, in byte order; links that
// may not be followed go to `untrusted`. False, with errno set and the
// path in `failed`, when it exists and cannot be listed, or an entry
// cannot be looked at.
bool subdirectories(FileSystem& fs, const std::string& dir,
                    std::string_view pattern, std::vector<std::string>& found,
                    std::vector<std::string>& untrusted, std::string& failed) {
  std::vector<std::string> names;
  // Set before the listing, so that an early return already names the directory; a failing entry
  // replaces it below.
  failed = dir;
  if (!searchDirectory(fs, dir + std::string(pattern),
                       SearchKind::FilesAndDirectories, names)) {
    return false;
  }
  found.clear();
  for (const std::string& n : names) {
    switch (lookAt(fs, dir, dir + n)) {
      case Entry::Directory:
        found.push_back(n);
        break;
      case Entry::UntrustedLink:
        // `untrusted` is only appended to, unlike `found`, so one list can gather links over many
        // calls.
        untrusted.push_back(dir + n);
        break;
      case Entry::Failed:
        failed = dir + n;
        return false;
      // The entry may have vanished since the listing, or be a dangling link or a plain file; none
      // of these stops the search.
      case Entry::Absent:
      case Entry::Other:
        break;
    }
  }
  return true;
}

// Compares the paths byte for byte, so two spellings of one directory count as two.
bool hasDir(const OutboundList& list, const std::string& dir) {
  for (const OutboundDir& d : list.dirs) {
    if (d.dir == dir) return true;
  }
  return false;
}

// Reads a number from `low` to 65535. Five characters at most keep v at 99999 or less, so it
// cannot overflow; `value` is left alone on failure.
bool decimal(std::string_view text, int low, int& value) {
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > 65535) return false;
  value = v;
  return true;
}

}  // namespace

// The key stays empty, which marks the result as the primary directory for headerName and
// trustedOutboundDir. The zone may stay unset, and requestFileAddress then gives no address.
OutboundDir primaryOutbound(const std::string& outboundDir,
                            const BinkdConfig* binkd) {
  OutboundDir p;
  p.dir = outboundDir;
  if (binkd != nullptr) {
    const Domain* d = findDomain(*binkd, "");
    if (d != nullptr) {
      p.domain = d->name;
      p.zone = d->defaultZone;
    }
    return p;
  }
  // The zone that the directory's name carries, as in "outb.002".
  const std::optional<NodeAddress> a = nodeAddress(outboundDir, "00000000.req");
  // The request name passed above is a mere placeholder that has the right form; only the zone is
  // taken from the answer.
  if (a) p.zone = a->zone;
  return p;
}

// On failure the list may be partly filled and failedDir names the path. The untrusted links are
// added to those already in the list, while the directories start afresh.
bool listOutbounds(FileSystem& fs, const std::string& outboundDir,
                   const BinkdConfig* binkd, OutboundList& list,
                   std::string& failedDir) {
  list.binkd = binkd;
  list.dirs = {primaryOutbound(outboundDir, binkd)};
  if (binkd == nullptr) return true;
  const Domain* defaultDomain = findDomain(*binkd, "");
  for (const Domain& d : binkd->domains) {
    // An alias has no directories of its own to list here.
    if (!d.aliasFor.empty()) continue;
    std::vector<std::string> names;
    if (!subdirectories(fs, d.parentDir, d.baseName + "*", names,
                        list.untrustedLinks, failedDir)) {
      return false;
    }
    // The default zone's directory first, then by zone number.
    std::vector<std::tuple<bool, int, std::string>> zones;
    // The pattern "<base>*" also lets through names such as "outbound.old"; zoneOfDirName drops
    // them.
    for (const std::string& n : names) {
      const std::optional<int> zone = zoneOfDirName(d, n);
      if (zone)
        zones.emplace_back(!equalsIgnoringCase(n, d.baseName), *zone, n);
    }
    // false sorts before true, so the bare base name leads even when its zone number is higher
    // than the others.
    std::sort(zones.begin(), zones.end());
    for (const auto& [other, zone, name] : zones) {
      OutboundDir z;
      z.dir = d.parentDir + name + kSeparator;
      z.key = d.name + kSeparator + name;
      z.domain = d.name;
      z.zone = zone;
      // The default domain's default zone is the primary directory.
      const bool primary = &d == defaultDomain && !other;
      // The primary directory is already in the list; it is taken over, with its configured path
      // and empty key, just to look for its point directories. z is a copy, so the push_back calls
      // below cannot invalidate it.
      if (primary) z = list.dirs.front();
      // Domains may share a directory: the first one listed keeps it, and its point directories
      // were searched then.
      if (!primary && hasDir(list, z.dir)) continue;
      if (!primary) list.dirs.push_back(z);
      std::vector<std::string> points;
      if (!subdirectories(fs, z.dir, "*.pnt", points, list.untrustedLinks,
                          failedDir)) {
        return false;
      }
      for (const std::string& p : points) {
        int net = 0, node = 0;
        if (!pointDirName(p, net, node)) continue;
        OutboundDir pd = pointDir(z, d.name, name, p, net, node);
        if (!hasDir(list, pd.dir)) list.dirs.push_back(std::move(pd));
      }
    }
  }
  return true;
}

// Checks again, just before use, the directories below the configured parent. False with errno 0
// means a link that may not be followed; false with errno set means a failed look. A missing
// directory passes.
bool trustedOutboundDir(FileSystem& fs, const OutboundDir& dir,
                        std::string& badPath) {
  // The primary directory is used as configured, without a look.
  if (dir.key.empty()) return true;
  // The zone's directory, then the point directory in it.
  std::vector<std::string> steps;
  std::string path = withoutSeparator(dir.dir);
  if (dir.bossNet) {
    steps.push_back(path);
    std::string zone, point;
    splitPath(path, zone, point);
    path = withoutSeparator(zone);
  }
  steps.push_back(path);
  // The steps were gathered from the inside out, so they are walked backwards: the zone directory
  // is judged before a path leading through it is.
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    std::string holder, name;
    splitPath(*step, holder, name);
    switch (lookAt(fs, holder, *step)) {
      case Entry::UntrustedLink:
        badPath = *step;
        errno = 0;
        return false;
      case Entry::Failed:
        badPath = *step;
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string untrustedLinkText(const std::string& path) {
  return path +
         ": a symbolic link another user could have planted; its request "
         "files are left alone";
}

// Yields "139c0064.req" in the primary directory and "fidonet/outbound.002/139c0064.req" in
// another; resolveHeader reads both forms back.
std::string headerName(const OutboundDir& dir, std::string_view name) {
  if (dir.key.empty()) return std::string(name);
  return dir.key + kSeparator + std::string(name);
}

std::optional<HeaderTarget> resolveHeader(const OutboundList& list,
                                          std::string_view header) {
  const std::size_t slash = header.rfind(kSeparator);
  if (slash == std::string_view::npos) {
    // "" and ".." name the directory itself, never a request file in it.
    if (list.dirs.empty() || header.empty() || !isPlainName(header)) {
      return std::nullopt;
    }
    return HeaderTarget{list.dirs.front(), std::string(header)};
  }
  // Without binkd's configuration there are no domains to resolve a key with, so only bare names
  // are accepted.
  if (list.binkd == nullptr) return std::nullopt;
  const std::string_view name = header.substr(slash + 1);
  if (name.empty() || !isPlainName(name)) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view key = header.substr(0, slash);
  while (true) {
    const std::size_t cut = key.find(kSeparator);
    parts.push_back(key.substr(0, cut));
    if (cut == std::string_view::npos) break;
    key.remove_prefix(cut + 1);
  }
  // Two parts are a domain and a zone directory, a third is a point directory.
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  const Domain* d = findDomain(*list.binkd, std::string(parts[0]));
  // An empty name would stand for the default domain, so it is refused, as is any name that is not
  // the found domain's own.
  if (d == nullptr || parts[0].empty() ||
      !equalsIgnoringCase(parts[0], d->name)) {
    return std::nullopt;
  }
  // Both directory parts must parse as zone and point names before they enter a path, so ".."
  // cannot lead out of the parent directory.
  const std::optional<int> zone = zoneOfDirName(*d, parts[1]);
  if (!zone) return std::nullopt;
  HeaderTarget t;
  t.name = std::string(name);
  t.dir.dir = d->parentDir + std::string(parts[1]) + kSeparator;
  t.dir.key = d->name + kSeparator + std::string(parts[1]);
  t.dir.domain = d->name;
  t.dir.zone = zone;
  if (parts.size() == 3) {
    int net = 0, node = 0;
    if (!pointDirName(parts[2], net, node)) return std::nullopt;
    t.dir = pointDir(t.dir, d->name, std::string(parts[1]),
                     std::string(parts[2]), net, node);
  }
  return t;
}

std::optional<FullAddress> parseFullAddress(std::string_view text) {
  FullAddress a;
  const std::size_t at = text.find('@');
  // The domain is cut off first, so that a dot in it is not taken for the start of a point number.
  if (at != std::string_view::npos) {
    a.domain = std::string(text.substr(at + 1));
    if (a.domain.empty()) return std::nullopt;
    text = text.substr(0, at);
  }
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos ||
      slash < colon) {
    return std::nullopt;
  }
  // In "2:5020/100.3" the slash is at 6 and the dot at 10, so the node text is 10 - 6 - 1 = 3
  // characters, "100".
  const std::size_t dot = text.find('.', slash);
  const std::string_view nodeText = text.substr(
      slash + 1,
      dot == std::string_view::npos ? std::string_view::npos : dot - slash - 1);
  if (!decimal(text.substr(0, colon), 1, a.zone) ||
      !decimal(text.substr(colon + 1, slash - colon - 1), 0, a.net) ||
      !decimal(nodeText, 0, a.node)) {
    return std::nullopt;
  }
  // A dot with nothing after it fails, since decimal refuses empty text.
  if (dot != std::string_view::npos &&
      !decimal(text.substr(dot + 1), 0, a.point)) {
    return std::nullopt;
  }
  return a;
}

std::string fullAddressText(const FullAddress& a, bool defaultDomain) {
  std::string text = std::to_string(a.zone) + ":" + std::to_string(a.net) +
                     "/" + std::to_string(a.node);
  if (a.point != 0) text += "." + std::to_string(a.point);
  if (!defaultDomain && !a.domain.empty()) text += "@" + a.domain;
  return text;
}

std::optional<FullAddress> requestFileAddress(const OutboundDir& dir,
                                              std::string_view name) {
  // The first dot must follow exactly eight digits; the extension itself is not looked at.
  if (!dir.zone || name.find('.') != 8 || !allHex(name.substr(0, 8))) {
    return std::nullopt;
  }
  FullAddress a;
  a.zone = *dir.zone;
  a.domain = dir.domain;
  if (dir.bossNet) {
    a.net = *dir.bossNet;
    a.node = *dir.bossNode;
    const std::optional<int> point = hexNumber(name.substr(0, 8));
    // A point number must fit the low four digits: "00000003.req" is point 3, and "00010000.req"
    // is refused.
    if (!point || name.substr(0, 4) != "0000") return std::nullopt;
    a.point = *point;
  } else {
    a.net = *hexNumber(name.substr(0, 4));
    a.node = *hexNumber(name.substr(4, 4));
  }
  return a;
}

// The reverse of requestFileAddress: names the directory and file for an address without creating
// either. `why` is set only when there is no result.
std::optional<RequestPlace> requestPlace(const FullAddress& a,
                                         const std::string& outboundDir,
                                         const BinkdConfig* binkd,
                                         int defaultZone, std::string& why) {
  RequestPlace place;
  std::string domainName, zoneName;
  if (binkd == nullptr) {
    if (!a.domain.empty()) {
      why = "a domain needs BINKDCONFIG";
      return std::nullopt;
    }
    if (a.zone != defaultZone || a.point != 0) {
      why = "without BINKDCONFIG only nodes of the default zone " +
            std::to_string(defaultZone) + " are followed by quillmar IN";
      return std::nullopt;
    }
    place.zoneDir = primaryOutbound(outboundDir, nullptr);
    // The caller's default zone overrides any zone read from the directory's name.
    place.zoneDir.zone = defaultZone;
  } else {
    const Domain* d = findDomain(*binkd, a.domain);
    if (d == nullptr) {
      why = "no domain " + a.domain + " in binkd's configuration";
      return std::nullopt;
    }
    const bool primary =
        d == findDomain(*binkd, "") && a.zone == d->defaultZone;
    // These names are kept for the primary directory too, whose key is empty, because pointDir
    // needs them for the key of a point directory in it.
    zoneName = zoneDirName(*d, a.zone);
    domainName = d->name;
    if (primary) {
      place.zoneDir = primaryOutbound(outboundDir, binkd);
    } else {
      place.zoneDir.dir = d->parentDir + zoneName + kSeparator;
      place.zoneDir.key = d->name + kSeparator + zoneName;
      place.zoneDir.domain = d->name;
      place.zoneDir.zone = a.zone;
    }
  }
  // For 2:5020/100 this is "139c0064". Its point 3 becomes "00000003.req" in the directory
  // "139c0064.pnt".
  const std::string nodeHex = hexText(a.net, 4) + hexText(a.node, 4);
  if (a.point == 0) {
    place.dir = place.zoneDir;
    place.requestName = nodeHex + ".req";
  } else {
    place.dir = pointDir(place.zoneDir, domainName, zoneName, nodeHex + ".pnt",
                         a.net, a.node);
    place.requestName = hexText(a.point, 8) + ".req";
  }
  return place;
}

}  // namespace quillmar
