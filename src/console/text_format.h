#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quillmar {

// Fills a message format: each "%s" or "%d" takes the next value, in
// order. Values are inserted as they are, so a "%" inside a value is just
// a character, except control characters: a value is a name or a path,
// and a line end or an escape in it must not split or rewrite a line.
std::string format(std::string_view pattern,
                   std::initializer_list<std::string_view> values);

// The text with every control character (a byte below 0x20, the line end
// included, and 0x7F) written as "?".
std::string printableName(std::string_view text);

}  // namespace quillmar
