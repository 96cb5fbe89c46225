/*
 * Cuts request text into lines and lines into their parts; apart from wholeLines, which copies,
 * the results are views into the caller's text and last only as long as it does.
 */
#include "bso/request_line.h"

#include <algorithm>

namespace quillmar {

// Takes off one line feed and nothing else: "A.ZIP\r\n" keeps its carriage return.
std::string_view withoutLineEnd(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

std::string_view requestFileName(std::string_view requestLine) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t start = 0;
  while (start < requestLine.size() && blank(requestLine[start])) ++start;
  std::size_t end = start;
  while (end < requestLine.size() && !blank(requestLine[end])) ++end;
  // A line of blanks alone gives an empty name, since start and end both reach its size.
  return requestLine.substr(start, end - start);
}

std::string_view nextWholeLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::size_t take = end == std::string_view::npos ? text.size() : end + 1;
  const std::string_view line = text.substr(0, take);
  text.remove_prefix(take);
  return line;
}

std::vector<std::string> wholeLines(std::string_view text) {
  std::vector<std::string> lines;
  // Room for every line at once: a list of hundreds of thousands of lines
  // is not held twice while the vector grows.
  lines.reserve(static_cast<std::size_t>(
      std::count(text.begin(), text.end(), '\n') + 1));
  while (!text.empty()) lines.emplace_back(nextWholeLine(text));
  return lines;
}

bool isHeaderLine(std::string_view line) {
  return line.size() >= 2 && line[0] == '#' && line[1] == '#';
}

std::string_view headerName(std::string_view header) {
  // A header shorter than two characters gives an empty name; substr(2) on it would throw.
  return withoutLineEnd(header.substr(header.size() < 2 ? header.size() : 2));
}

}  // namespace quillmar
