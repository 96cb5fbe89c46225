#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace quillmar {

// File-name rules of the program, built once on the file-system primitives:
// names compare without regard to ASCII letter case, "*" and "?" are
// wildcards, and names beginning with "." are hidden from searches.

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// An ASCII letter in lower case; every other byte as it is.
inline char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with every ASCII letter in lower case: names that compare
// equal without regard to case give the same folded text.
std::string foldCase(std::string_view text);

// Whole-name match: "*" any run of characters (dots too), "?" exactly one.
bool wildcardMatch(std::string_view pattern, std::string_view name);

bool hasWildcard(std::string_view name);

// The name among `names` that stands for `wanted`: the exact name when
// present, else the first case-insensitive match in byte order.
std::optional<std::string> pickName(const std::vector<std::string>& names,
                                    std::string_view wanted);

// The path that `path` stands for when each component is compared without
// regard to case: every leading component that names an existing entry is
// resolved (the exact name first, else the first case-insensitive match in
// byte order), and the first component that names nothing and all after it
// are kept as written, so a new file is created in the directory the
// existing components resolve to. Nothing, with errno set, when a
// directory needed for that could not be listed: a read error is never
// taken for "no such entry".
std::optional<std::string> resolvePath(FileSystem& fs, const std::string& path);

// `path` ending with the directory separator (added when missing).
std::string withSeparator(std::string_view path);

// Splits "dir/name" into "dir/" and "name"; a path without a separator
// has an empty directory part.
void splitPath(const std::string& path, std::string& dir, std::string& name);

enum class SearchKind { OrdinaryFiles, FilesAndDirectories };

// Stores in `found` the names in the directory of `dirAndPattern` that
// match its last component, letter case ignored, hidden names left out, in
// byte order. False, with errno set, when the directory could not be read
// (a directory that does not exist is not an error: nothing is found).
bool searchDirectory(FileSystem& fs, const std::string& dirAndPattern,
                     SearchKind kind, std::vector<std::string>& found);

// True when an existing directory or ordinary file answers to `name`:
// letter case ignored, "*" and "?" acting as wildcards in the last
// component. An empty name is never found.
bool entryExists(FileSystem& fs, const std::string& name);

// True when `name` can stand for a file inside a directory: no separator,
// and neither "." nor "..".
bool isPlainName(std::string_view name);

}  // namespace quillmar
