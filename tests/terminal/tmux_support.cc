/*
 * Runs a command inside a private tmux server and turns what tmux reports back into a `Screen`
 * that tests can examine. The session's constructor writes a shell script that runs the command
 * and then puts its exit status into the pane title; the wait methods poll that title or the
 * screen text. `capture` fetches the pane with its colour sequences and passes it to
 * `parseCapture`, which replays the bytes into a grid of cells while a `Pen` carries the current
 * colours. Waiting comes before capturing, since a capture shows just the state at that moment.
 */
#include "tmux_support.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "platform/console.h"

namespace quillmar::testing {
namespace {

constexpr const char* kSession = "quillmar";
// Prefix of the pane title that marks the end of the command, followed by its exit status:
// "quillmar-ended:3" means status 3. The script writes it, and `waitForExit` and `capture` look
// for it at the start of the title.
constexpr const char* kEndedTitle = "quillmar-ended:";

// ANSI colour numbers (red = 1, blue = 4) to PC ones (blue = 1, red = 4).
constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string findTmux() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && *path != 0 ? path : "/usr/bin:/bin";
  std::stringstream s(dirs);
  std::string d;
  // An empty element of PATH stands for the current directory, hence the ".".
  while (std::getline(s, d, ':')) {
    const std::string candidate = (d.empty() ? "." : d) + "/tmux";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("tmux is not installed");
}

void sleepMs(int ms) {
  // Splits the time into whole seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
  struct timespec t {ms / 1000, (ms % 1000) * 1000000L};
  ::nanosleep(&t, nullptr);
}

// Read from the monotonic clock, so that setting the system's time during a wait neither shortens
// nor prolongs it.
double secondsNow() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Characters that take two terminal columns (the common ranges).
bool isWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

// The colours and weight in effect while a capture is parsed; -1 is the terminal's default colour.
struct Pen {
  int fg = -1, bg = -1;
  bool bold = false;
};

void applySgr(Pen& pen, const std::string& params) {
  std::vector<int> p;
  std::string number;
  // The added ";" flushes the last number. Empty parameters thus give a single 0, which is a
  // reset, as in "ESC[m". "1;33;44" gives 1, 33, 44: bold, foreground 3, background 4.
  for (char c : params + ";") {
    if (c == ';' || c == ':') {
      p.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
      number.clear();
    } else {
      number += c;
    }
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    if (v == 0) {
      pen = Pen{};
    } else if (v == 1) {
      pen.bold = true;
    } else if (v == 22) {
      pen.bold = false;
    } else if (v >= 30 && v <= 37) {
      pen.fg = v - 30;
    } else if (v == 39) {
      pen.fg = -1;
    } else if (v >= 40 && v <= 47) {
      pen.bg = v - 40;
    } else if (v == 49) {
      pen.bg = -1;
    } else if (v >= 90 && v <= 97) {
      pen.fg = v - 90 + 8;
    } else if (v >= 100 && v <= 107) {
      pen.bg = v - 100 + 8;
    } else if ((v == 38 || v == 48) && i + 1 < p.size()) {
      int colour = -2;  // not one of the sixteen
      if (p[i + 1] == 5 && i + 2 < p.size()) {
        if (p[i + 2] < 16) colour = p[i + 2];
        i += 2;
      } else if (p[i + 1] == 2) {
        i += 4;
      }
      (v == 38 ? pen.fg : pen.bg) = colour;
    }
  }
}

}  // namespace

int pcColour(int ansi) {
  if (ansi < 0 || ansi > 15) return -1;
  // The bright half uses the same table, shifted by 8: ANSI 11 gives 8 + 6 = 14, ANSI 4 gives 1.
  return ansi < 8 ? kPcOfAnsi[ansi] : 8 + kPcOfAnsi[ansi - 8];
}

const TermCell& Screen::cell(int column, int row) const {
  // Static because a reference to it is returned and must outlive the call.
  static const TermCell kBlank;
  if (row < 1 || row > static_cast<int>(cells.size())) return kBlank;
  const auto& r = cells[row - 1];
  if (column < 1 || column > static_cast<int>(r.size())) return kBlank;
  return r[column - 1];
}

std::string Screen::row(int rowNumber) const {
  return text(1, rowNumber, width);
}

std::string Screen::text(int column, int rowNumber, int length) const {
  std::string out;
  // `length` counts columns. A wide character's second column holds an empty string, so it adds
  // nothing to the text.
  for (int x = column; x < column + length && x <= width; ++x) {
    out += cell(x, rowNumber).ch;
  }
  return out;
}

bool Screen::contains(const std::string& needle) const {
  for (int y = 1; y <= height; ++y) {
    if (row(y).find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string Screen::dump() const {
  std::string out = "screen " + std::to_string(width) + "x" +
                    std::to_string(height) + ", cursor (" +
                    std::to_string(cursorX) + "," + std::to_string(cursorY) +
                    ")" + (exited ? ", exit " + std::to_string(exitCode)
                                  : ", still running") +
                    "\n";
  for (int y = 1; y <= height; ++y) {
    std::string n = std::to_string(y);
    out += std::string(3 - n.size(), ' ') + n + "|" + row(y) + "|\n";
  }
  return out;
}

Screen parseCapture(const std::string& captured, int width, int height) {
  Screen s;
  s.width = width;
  s.height = height;
  s.cells.assign(static_cast<std::size_t>(height),
                 std::vector<TermCell>(static_cast<std::size_t>(width)));
  Pen pen;
  int x = 0, y = 0;
  std::size_t i = 0;
  while (i < captured.size()) {
    const unsigned char c = static_cast<unsigned char>(captured[i]);
    if (c == 0x1b) {
      if (i + 1 < captured.size() && captured[i + 1] == '[') {
        // Finds the final byte of the sequence (0x40 to 0x7e). For "ESC[1;33m" the part between
        // "[" and "m" is "1;33"; sequences with another final byte are skipped.
        std::size_t j = i + 2;
        while (j < captured.size() &&
               !(captured[j] >= 0x40 && captured[j] <= 0x7e)) {
          ++j;
        }
        if (j < captured.size() && captured[j] == 'm') {
          applySgr(pen, captured.substr(i + 2, j - i - 2));
        }
        i = j + 1;
      } else {
        i += 2;
      }
      continue;
    }
    if (c == '\n') {
      // The pen is kept across the line end, so colours go on into the next row until a sequence
      // changes them.
      ++y;
      x = 0;
      ++i;
      continue;
    }
    // The length of the UTF-8 character follows from its first byte: 0xE2 starts one of three
    // bytes. A byte that cannot start a character counts as one.
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2
                                      : (c & 0xF0) == 0xE0 ? 3
                                      : (c & 0xF8) == 0xF0 ? 4
                                                           : 1;
    if (i + length > captured.size()) length = captured.size() - i;
    std::string ch = captured.substr(i, length);
    std::size_t k = 0;
    const char32_t code = decodeUtf8(ch, k);
    i += length;
    // Characters outside the grid are dropped, but escape sequences among them have still changed
    // the pen.
    if (y >= height || x >= width) continue;
    TermCell& cell = s.cells[y][x];
    cell.ch = ch;
    cell.fg = pen.fg;
    cell.bg = pen.bg;
    cell.bold = pen.bold;
    cell.pcForeground = pcColour(pen.fg);
    cell.pcBackground = pcColour(pen.bg);
    ++x;
    if (isWide(code) && x < width) {
      // The second column of a wide character gets the same colours but no text of its own, so
      // later characters keep their true columns.
      s.cells[y][x] = cell;
      s.cells[y][x].ch = "";
      ++x;
    }
  }
  return s;
}

TmuxSession::TmuxSession(const std::vector<std::string>& command,
                         const TmuxOptions& options)
    : socket_(dir_ / "socket"), options_(options) {
  if (command.empty()) throw std::runtime_error("no command for tmux");
  // The texts go through files and `cat`, so the shell interprets nothing in them.
  writeFile(dir_ / "before", options.before);
  writeFile(dir_ / "after", options.after);
  // The programs look at no binkd configuration of this machine's.
  std::string script = "QUILLMAR_MACHINE_BINKD_CONFIG=\nexport QUILLMAR_MACHINE_BINKD_CONFIG\n"
                       "cat " + shellQuote(dir_ / "before") + "\n";
  for (const std::string& part : command) script += shellQuote(part) + " ";
  // The title is set after the "after" text, and the terminal handles its input in order, so once
  // the title shows, the earlier output has arrived. The long sleep keeps the pane open; without
  // it the window would close with the script and leave nothing to capture.
  script += "\nstatus=$?\ncat " + shellQuote(dir_ / "after") +
            "\nprintf '\\033]2;" + kEndedTitle +
            "%d\\033\\\\' \"$status\"\nexec sleep 100000\n";
  writeFile(dir_ / "run.sh", script);

  std::vector<std::string> args = {
      "new-session", "-d", "-s", kSession,
      "-x", std::to_string(options.width),
      "-y", std::to_string(options.height)};
  if (!options.directory.empty()) {
    args.push_back("-c");
    args.push_back(options.directory);
  }
  args.push_back("--");
  args.push_back("/bin/sh");
  args.push_back(dir_ / "run.sh");
  bool ok = false;
  tmux(args, ok);
  started_ = true;  // kill whatever may have started, even on failure
  if (!ok) throw std::runtime_error("tmux did not start");
  tmux({"set-option", "-g", "status", "off"}, ok);
}

TmuxSession::~TmuxSession() {
  if (!started_) return;
  bool ok = false;
  tmux({"kill-server"}, ok);
}

std::vector<std::string> TmuxSession::tmux(
    const std::vector<std::string>& args, bool& ok) {
  static const std::string binary = findTmux();
  // The own socket keeps this server apart from a tmux the user may be running, and /dev/null
  // takes the place of the user's configuration. `-u` makes tmux use UTF-8.
  std::vector<std::string> all = {"-u", "-S", socket_, "-f", "/dev/null"};
  all.insert(all.end(), args.begin(), args.end());
  const RunResult r = runProgram(binary, all, 10);
  ok = r.exitCode == 0;
  std::vector<std::string> lines;
  std::stringstream s(r.out);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

std::string TmuxSession::query(const std::string& format) {
  bool ok = false;
  const std::vector<std::string> lines =
      tmux({"display-message", "-p", "-t", kSession, format}, ok);
  // An empty result stands for failure too, which the callers take as "not ended yet".
  return ok && !lines.empty() ? lines[0] : std::string();
}

bool TmuxSession::waitForExit() {
  const double end = secondsNow() + options_.timeoutSeconds;
  do {
    // Checked before the time is, so there is at least one look even with a timeout of 0.
    if (query("#{pane_title}").rfind(kEndedTitle, 0) == 0) return true;
    sleepMs(50);
  } while (secondsNow() < end);
  return false;
}

bool TmuxSession::waitForText(const std::string& text) {
  const double end = secondsNow() + options_.timeoutSeconds;
  do {
    // The search goes row by row, so a text that wraps onto the next row is not found.
    if (capture().contains(text)) return true;
    sleepMs(50);
  } while (secondsNow() < end);
  return false;
}

void TmuxSession::type(const std::string& text) {
  bool ok = false;
  // With `-l` the text is sent literally: "Enter" types five letters instead of pressing the key.
  tmux({"send-keys", "-t", kSession, "-l", text}, ok);
}

Screen TmuxSession::capture() {
  bool ok = false;
  const std::vector<std::string> lines =
      tmux({"capture-pane", "-p", "-e", "-N", "-t", kSession}, ok);
  std::string captured;
  for (const std::string& l : lines) captured += l + "\n";
  std::istringstream info(query(
      "#{pane_width} #{pane_height} #{cursor_x} #{cursor_y} #{cursor_flag} "
      "#{pane_title}"));
  int width = options_.width, height = options_.height, cx = -1, cy = -1,
      visible = 0;
  std::string title;
  // The defaults stand in when the query gives nothing; the cursor then ends up at 0,0, outside
  // the 1-based screen. The title is read last, as a whole line, because it may contain blanks.
  info >> width >> height >> cx >> cy >> visible;
  std::getline(info >> std::ws, title);
  Screen s = parseCapture(captured, width, height);
  s.cursorX = cx + 1;
  s.cursorY = cy + 1;
  s.cursorVisible = visible != 0;
  if (title.rfind(kEndedTitle, 0) == 0) {
    s.exited = true;
    s.exitCode = std::atoi(title.c_str() + std::string(kEndedTitle).size());
  }
  return s;
}

Screen runCommandInTmux(const std::vector<std::string>& command,
                        const TmuxOptions& options) {
  TmuxSession session(command, options);
  if (options.waitForText.empty()) {
    // The result can be ignored: `capture` reads the title itself and leaves `exited` false after
    // a timeout. The session goes once the screen has been taken, which kills the server.
    session.waitForExit();
  } else {
    session.waitForText(options.waitForText);
  }
  return session.capture();
}

Screen runInTmux(const Node& node, const std::vector<std::string>& args,
                 const TmuxOptions& options) {
  std::vector<std::string> command = {node.binary};
  command.insert(command.end(), args.begin(), args.end());
  TmuxOptions o = options;
  if (o.directory.empty()) o.directory = node.prog;
  return runCommandInTmux(command, o);
}

}  // namespace quillmar::testing
