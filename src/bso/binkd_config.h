#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quillmar {

// One `domain` line of binkd's configuration: a network with its own
// outbound tree. `outb` under /var/spool/ftn/ holds the default zone, and
// `outb.ZZZ` (three or more hexadecimal digits) every other zone.
struct Domain {
  std::string name;
  // The domain another one is an alias of (`alias-for`), resolved to a
  // domain with an outbound; empty for such a domain itself.
  std::string aliasFor;
  // The directory holding the tree, ending with the separator, and the
  // name of the default zone's directory in it.
  std::string parentDir;
  std::string baseName;
  int defaultZone = 0;
};

// A node binkd's configuration names (a `node` line, or a line of the
// file a `passwords` line names), with its address completed from the
// main address, whether a session password is set for it, and whether
// the line is a `node` line and gives a host to call it at.
struct BinkdNode {
  int zone = 0, net = 0, node = 0, point = 0;
  bool password = false;
  bool nodeLine = false;
  bool host = false;
};

// What the program takes from binkd's configuration: its domains in file
// order (the first one with an outbound is the default domain), its two
// inbounds, each ending with the separator (`inbound-nonsecure` is the
// protected inbound when it is not given), and the nodes it knows.
struct BinkdConfig {
  std::vector<Domain> domains;
  std::string inbound;
  std::string inboundNonsecure;
  std::vector<BinkdNode> nodes;
  // A `defnode` line sets a password for the nodes no line names, and
  // may give them a host (often "*", the node's name in the DNS).
  bool defaultNodePassword = false;
  bool defaultNodeHost = false;
  // A `node` line whose address could not be completed: any node may be
  // the one it names.
  bool incompleteNodeLine = false;
  // A node with a password whose address could not be completed (no
  // `address` line before it): no node can be taken as unprotected.
  bool unknownPasswordNode = false;
};

// Whether binkd asks the node zone:net/node.point for a session password:
// a line names it with one, or it is named by none and a `defnode` line
// sets one. A file received in a session without a password may answer a
// request only to a node without one.
bool sessionPasswordSet(const BinkdConfig& config, int zone, int net, int node,
                        int point);

// Whether binkd calls the node zone:net/node.point on its own when a flow
// file asks it to. A node that `node` lines name is called when one of
// them gives a host ("-" or no field is none; a `defnode` line then
// counts for nothing); any other node (a point, say, or one only the
// passwords file names) when a `defnode` line gives a host. A node binkd
// does not call gets its files only in a session the node makes. True
// when it cannot be told (a `node` line with an incomplete address).
bool binkdCallsNode(const BinkdConfig& config, int zone, int net, int node,
                    int point);

// Why binkd's configuration cannot be used: the file and the reason.
struct BinkdConfigFailure {
  std::string path;
  std::string reason;
};

// Reads binkd's configuration at `path`, following `include` lines.
// Words are separated by blanks and tabs, a word that begins with "#"
// ends the line, double quotes keep blanks in a word and a backslash takes
// the next character as it is. Keywords are read in any letter case;
// lines of other keywords are skipped. False, with `failure` set, when a
// file cannot be read, an include nests too deep, a domain line is not
// understood, or no domain or inbound is given.
bool readBinkdConfig(FileSystem& fs, const std::string& path,
                     BinkdConfig& config, BinkdConfigFailure& failure);

// The domain with an outbound that `name` stands for (letter case
// ignored, aliases followed); the default domain for an empty name.
// Nullptr when there is none.
const Domain* findDomain(const BinkdConfig& config, const std::string& name);

}  // namespace quillmar
