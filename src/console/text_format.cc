/*
 * Builds message texts, passing each inserted value, but not the pattern, through printableName.
 */
#include "console/text_format.h"

namespace quillmar {

std::string format(std::string_view pattern,
                   std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() &&
        (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
      // With no value left, the placeholder vanishes.
      if (next != values.end()) out += printableName(*next++);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string printableName(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up would count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}

}  // namespace quillmar
