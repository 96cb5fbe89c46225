/*
 * Translates between flavour letters and flow file extensions by looking at the characters of
 * names alone.
 */
#include "bso/flow_file.h"

#include "platform/paths.h"

namespace quillmar {

const char* flavourOf(char letter) {
  switch (lowerAscii(letter)) {
    case 'c':
      return "crash";
    case 'd':
      return "direct";
    case 'f':
      return "normal";
    case 'h':
      return "hold";
    case 'i':
      return "immediate";
    default:
      return "?";
  }
}

bool isFlowFileName(std::string_view n) {
  // The flavour letter itself is not checked, so "node.xlo" passes too, and flavourOf then answers
  // "?" for it.
  const std::size_t size = n.size();
  return size >= 4 && n[size - 4] == '.' && lowerAscii(n[size - 2]) == 'l' &&
         lowerAscii(n[size - 1]) == 'o';
}

const char* flowFileExtension(bool crash, std::string_view requestExtension) {
  bool upper = false;
  for (char c : requestExtension) {
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  return upper ? (crash ? ".CLO" : ".FLO") : (crash ? ".clo" : ".flo");
}

std::string flowFileExtension(char letter, std::string_view requestExtension) {
  // The other overload is asked only for the letter case, which shows in its first letter: "Req"
  // gives ".CLO", so letter 'd' becomes ".DLO".
  const bool upper = flowFileExtension(true, requestExtension)[1] == 'C';
  std::string extension = ".";
  extension += upper ? static_cast<char>(lowerAscii(letter) - 'a' + 'A')
                     : lowerAscii(letter);
  extension += upper ? "LO" : "lo";
  return extension;
}

}  // namespace quillmar
