/*
 * Turns the hexadecimal names of an outbound into numbers and prints them as a decimal address.
 * nodeAddress takes net and node from the file name and the zone from the last part of the
 * directory path, all through hexNumber. Only the text of the names is used; the disk is never
 * asked.
 */
#include "bso/node_address.h"

#include "platform/paths.h"

namespace quillmar {

bool isHexDigit(char c) {
  const char l = lowerAscii(c);
  return (l >= '0' && l <= '9') || (l >= 'a' && l <= 'f');
}

// An empty view gives 0, so a caller that needs digits must check for them first.
std::optional<int> hexNumber(std::string_view digits) {
  int value = 0;
  for (char c : digits) {
    const char l = lowerAscii(c);
    int digit = 0;
    if (l >= '0' && l <= '9') {
      digit = l - '0';
    } else if (l >= 'a' && l <= 'f') {
      digit = l - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

std::optional<NodeAddress> nodeAddress(std::string_view outboundDir,
                                       std::string_view requestFileName) {
  const std::size_t dot = requestFileName.find('.');
  // A first dot at index 8 means that both halves of four characters exist: "139c03e7.req" gives
  // net 5020 and node 999.
  if (dot != 8) return std::nullopt;
  const std::optional<int> net = hexNumber(requestFileName.substr(0, 4));
  const std::optional<int> node = hexNumber(requestFileName.substr(4, 4));
  if (!net || !node) return std::nullopt;
  NodeAddress address{std::nullopt, *net, *node};

  while (!outboundDir.empty() && outboundDir.back() == kSeparator) {
    outboundDir.remove_suffix(1);
  }
  const std::size_t slash = outboundDir.rfind(kSeparator);
  const std::string_view dirName = slash == std::string_view::npos
                                       ? outboundDir
                                       : outboundDir.substr(slash + 1);
  const std::size_t zoneDot = dirName.rfind('.');
  // Exactly three characters must follow the last dot: "outb.00a" gives zone 10. If they are not
  // hexadecimal the zone stays unset, and net and node still stand.
  if (zoneDot != std::string_view::npos && zoneDot > 0 &&
      dirName.size() - zoneDot == 4) {
    address.zone = hexNumber(dirName.substr(zoneDot + 1));
  }
  return address;
}

std::string addressText(const NodeAddress& a) {
  std::string text;
  if (a.zone) text = std::to_string(*a.zone) + ":";
  return text + std::to_string(a.net) + "/" + std::to_string(a.node);
}

}  // namespace quillmar
