/*
 * Maps names written in any ASCII letter case, or with wildcards, onto the entries a FileSystem
 * holds. A path is resolved one component at a time: the directory reached so far is listed and
 * pickName chooses among its names. Wildcard lookups cut off the last component with splitPath,
 * resolve the directory before it, then match the listed names. No state is kept between calls.
 * resolvePath and searchDirectory leave the errno of a failed listing for the caller, so nothing
 * may disturb it on the way out.
 */
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>

namespace quillmar {

std::string withSeparator(std::string_view path) {
  std::string dir(path);
  if (dir.empty() || dir.back() != kSeparator) dir += kSeparator;
  return dir;
}
namespace {

bool matchFrom(std::string_view p, std::string_view n) {
  // Iterative matcher with one backtrack point: linear enough for any
  // name and pattern, never recursive.
  std::size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    // A "*" in the pattern must not match here as a plain character, even when the name holds a
    // "*" too, or it would lose its wildcard meaning.
    if (pi < p.size() && (p[pi] == '?' || lowerAscii(p[pi]) == lowerAscii(n[ni])) &&
        p[pi] != '*') {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" swallows one more character and matching restarts behind it.
      // With "*ab" and "aab", "b" fails against the second "a", mark goes from 0 to 1, and "ab"
      // then matches the rest.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Empty parts are kept, so joining the parts with separators gives the same text back: "/a//b"
// becomes "", "a", "", "b", and "in/" becomes "in", "".
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == kSeparator) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

}  // namespace

std::string foldCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  return matchFrom(pattern, name);
}

bool hasWildcard(std::string_view name) {
  for (const char c : name) {
    if (c == '*' || c == '?') return true;
  }
  return false;
}

std::optional<std::string> pickName(const std::vector<std::string>& names,
                                    std::string_view wanted) {
  std::optional<std::string> best;
  for (const std::string& n : names) {
    if (n == wanted) return n;
    // Keeping the smallest match makes the choice independent of the listing order, while the loop
    // goes on because an exact name may still follow.
    if (equalsIgnoringCase(n, wanted) && (!best || n < *best)) best = n;
  }
  return best;
}

std::optional<std::string> resolvePath(FileSystem& fs,
                                       const std::string& path) {
  // A path that exists as written wins at once, without listing directories.
  if (path.empty() || fs.kind(path) != FileKind::Missing) return path;
  const std::vector<std::string> parts = split(path);
  std::string resolved;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string candidate = resolved + part;
    // Empty parts, "." and ".." are taken as written, since a listing need not contain them. With
    // only "in" on disk, "IN/f" finds "IN" missing, picks "in" from the listing and goes on with
    // "in/f".
    if (!part.empty() && part != "." && part != ".." &&
        fs.kind(candidate) == FileKind::Missing) {
      std::vector<DirEntry> entries;
      if (!fs.listDirectory(resolved, entries)) return std::nullopt;
      std::vector<std::string> names;
      names.reserve(entries.size());
      for (const DirEntry& e : entries) names.push_back(e.name);
      const std::optional<std::string> found = pickName(names, part);
      if (!found) {
        // This component and the rest name nothing yet: kept as built.
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
          candidate += kSeparator;
          candidate += parts[j];
        }
        return candidate;
      }
      candidate = resolved + *found;
    }
    // The last component gets no separator, so a trailing one in the input survives only through
    // its empty last part.
    resolved = i + 1 == parts.size() ? candidate : candidate + kSeparator;
  }
  return resolved;
}

void splitPath(const std::string& path, std::string& dir, std::string& name) {
  const std::size_t cut = path.rfind(kSeparator);
  if (cut == std::string::npos) {
    dir.clear();
    name = path;
  } else {
    dir = path.substr(0, cut + 1);
    name = path.substr(cut + 1);
  }
}

bool searchDirectory(FileSystem& fs, const std::string& dirAndPattern,
                     SearchKind kind, std::vector<std::string>& found) {
  std::string dir, pattern;
  splitPath(dirAndPattern, dir, pattern);
  found.clear();
  if (pattern.empty()) return true;
  const std::optional<std::string> where = resolvePath(fs, dir);
  if (!where) return false;
  std::vector<DirEntry> entries;
  // errno is read straight after the listing, before any other call can change it.
  if (!fs.listDirectory(*where, entries)) {
    // A directory that does not exist holds nothing; any other error is a
    // failure of the search.
    return errno == ENOENT || errno == ENOTDIR;
  }
  for (const DirEntry& e : entries) {
    if (e.name.empty() || e.name[0] == '.') continue;
    const bool wanted =
        e.kind == FileKind::Regular ||
        (kind == SearchKind::FilesAndDirectories &&
         e.kind == FileKind::Directory);
    if (wanted && wildcardMatch(pattern, e.name)) found.push_back(e.name);
  }
  std::sort(found.begin(), found.end());
  return true;
}

bool entryExists(FileSystem& fs, const std::string& name) {
  if (name.empty()) return false;
  const std::optional<std::string> resolved = resolvePath(fs, name);
  if (!resolved) return false;
  const FileKind k = fs.kind(*resolved);
  // The literal name is tried first, so a file whose own name contains "*" or "?" is found without
  // matching.
  if (k == FileKind::Regular || k == FileKind::Directory) return true;
  std::string dir, last;
  splitPath(name, dir, last);
  if (!hasWildcard(last)) return false;
  const std::optional<std::string> where = resolvePath(fs, dir);
  std::vector<DirEntry> entries;
  if (!where || !fs.listDirectory(*where, entries)) return false;
  for (const DirEntry& e : entries) {
    // Names beginning with "." count here, unlike in searchDirectory.
    if ((e.kind == FileKind::Regular || e.kind == FileKind::Directory) &&
        wildcardMatch(last, e.name)) {
      return true;
    }
  }
  return false;
}

bool isPlainName(std::string_view name) {
  return name.find(kSeparator) == std::string_view::npos && name != "." &&
         name != "..";
}

}  // namespace quillmar
