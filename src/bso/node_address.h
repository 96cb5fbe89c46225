// The outbound room: what the BinkleyTerm Style Outbound means (request,
// flow and busy file names and their node, flavours, request lines, the
// inbound as the mailer leaves it); above the platform only, and it knows
// no run's record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

// A node address taken from a BinkleyTerm Style Outbound name.
struct NodeAddress {
  std::optional<int> zone;  // only when the outbound directory carries it
  int net = 0;
  int node = 0;
};

// The address that a request file's name ("NNNNnnnn.req", net and node in
// hexadecimal) stands for; the zone comes from an outbound directory named
// "<name>.ZZZ" (hexadecimal). None for any other name.
std::optional<NodeAddress> nodeAddress(std::string_view outboundDir,
                                       std::string_view requestFileName);
std::string addressText(const NodeAddress& address);

// True for a hexadecimal digit in either letter case.
bool isHexDigit(char c);

// Hexadecimal digits in either letter case as a number; none for any other
// character.
std::optional<int> hexNumber(std::string_view digits);

}  // namespace quillmar
