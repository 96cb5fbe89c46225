#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bso/binkd_config.h"
#include "bso/node_address.h"
#include "platform/file_system.h"

namespace quillmar {

// One directory of request files in an outbound tree: a zone's directory
// or a point directory in it ("00010002.pnt", the points of 1/2).
struct OutboundDir {
  // Ends with the separator; a request file's path is dir + its name.
  std::string dir;
  // How the pending-request file names it before a request file's name:
  // empty for the primary directory (the configured OUTBOUND, or the
  // default zone's directory of the default domain), whose request files
  // keep their plain names; otherwise "<domain>/<zone directory>" and, for
  // a point directory, "/<point directory>".
  std::string key;
  // Empty without binkd's domain table.
  std::string domain;
  std::optional<int> zone;
  // A point directory: the net and node whose points it holds.
  std::optional<int> bossNet, bossNode;
};

// The directories of request files of a run: the primary one alone without
// binkd's configuration, else every zone and point directory of every
// domain.
struct OutboundList {
  const BinkdConfig* binkd = nullptr;  // none: a single outbound
  std::vector<OutboundDir> dirs;       // the primary one first
  // Zone and point directories left out: symbolic links that somebody
  // else than the running user or root could have planted.
  std::vector<std::string> untrustedLinks;
};

// The primary directory: `outboundDir` with the zone its name carries
// ("<name>.ZZZ"), or, with binkd's table, the default domain's default
// zone (its directory is `outboundDir`).
OutboundDir primaryOutbound(const std::string& outboundDir,
                            const BinkdConfig* binkd);

// Fills `list` with the primary directory and, with binkd's table, every
// other directory of request files: the domains in the order of the table
// (aliases left out); in each the default zone's directory first, then
// the other zones' directories by zone number; each zone's directory
// followed by its point directories in byte order of their names. A zone
// or point directory that is a symbolic link is followed only when the
// link and the directory holding it belong to the running user or root
// and no group or other user can write that directory; any other is left
// out and named in `untrustedLinks`. False, with errno set and
// `failedDir` naming it, when a directory that exists cannot be listed or
// looked at; a tree that does not exist holds nothing.
bool listOutbounds(FileSystem& fs, const std::string& outboundDir,
                   const BinkdConfig* binkd, OutboundList& list,
                   std::string& failedDir);

// True when nothing on the way to `dir` below its tree is a symbolic link
// somebody else could have planted (the rule of listOutbounds), so that
// the request, flow and busy files made there land in the tree. The
// primary directory, as configured, is trusted. False, with the link in
// `badPath` (errno 0), for such a link; false, with errno set and the
// path in `badPath`, when a directory cannot be looked at. A directory
// that does not exist is no link.
bool trustedOutboundDir(FileSystem& fs, const OutboundDir& dir,
                        std::string& badPath);

// What is said of such a link: "<path>: a symbolic link another user could
// have planted; its request files are left alone".
std::string untrustedLinkText(const std::string& path);

// The header text of a request file `name` in `dir`: the plain name in the
// primary directory, else the key, "/" and the name.
std::string headerName(const OutboundDir& dir, std::string_view name);

// The directory and request file a header of the pending-request file
// names. Only a plain name, or a key of the known domains ("<domain>/"
// followed by one of its zone directories and optionally a point
// directory, each of the names BSO gives them) followed by "/" and a plain
// name, names one; nothing else does, so a header never reaches outside
// the outbound trees.
struct HeaderTarget {
  OutboundDir dir;
  std::string name;
};
std::optional<HeaderTarget> resolveHeader(const OutboundList& list,
                                          std::string_view headerName);

// A full node address: zone:net/node[.point][@domain].
struct FullAddress {
  int zone = 0;
  int net = 0;
  int node = 0;
  int point = 0;
  std::string domain;  // as written; empty when not given
};
std::optional<FullAddress> parseFullAddress(std::string_view text);

// "2:5020/999", "21:1/100.5@fsxnet": the domain is left out for the
// default domain (and without a domain table).
std::string fullAddressText(const FullAddress& a, bool defaultDomain);

// The address a request file in `dir` stands for: its name is
// "NNNNnnnn.req" in a zone's directory, "0000PPPP.req" in a point
// directory (hexadecimal). None for any other name.
std::optional<FullAddress> requestFileAddress(const OutboundDir& dir,
                                              std::string_view name);

// Where the request file of `address` lives: the directory (zone
// directory "<base>" or "<base>.zzz", and "NNNNnnnn.pnt" for a point) and
// the file's name ("NNNNnnnn.req", or "0000PPPP.req" for a point). With a
// domain table the domain decides the tree (the default domain when none
// is given), else `outboundDir` is the tree of `defaultZone`.
struct RequestPlace {
  OutboundDir zoneDir;      // the zone's directory
  OutboundDir dir;          // where the request file goes
  std::string requestName;  // "139c03e7.req"
};
std::optional<RequestPlace> requestPlace(const FullAddress& address,
                                         const std::string& outboundDir,
                                         const BinkdConfig* binkd,
                                         int defaultZone, std::string& why);

}  // namespace quillmar
