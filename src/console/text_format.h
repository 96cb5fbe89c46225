#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quillmar {

// Fills a message format: each "%s" or "%d" takes the next value, in
// order. Values are inserted as they are, so a "%" inside a value is just
// a character.
std::string format(std::string_view pattern,
                   std::initializer_list<std::string_view> values);

}  // namespace quillmar
