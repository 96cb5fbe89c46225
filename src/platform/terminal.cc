#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillmar {
namespace {

// PC colour numbers (blue = 1, red = 4) to ANSI ones (red = 1, blue = 4).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string colourSequence(std::uint8_t attribute) {
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;
  const int fgCode = (fg & 8) ? 90 + kAnsiColour[fg & 7] : 30 + kAnsiColour[fg];
  return "\x1b[0;" + std::to_string(fgCode) + ";" +
         std::to_string(40 + kAnsiColour[bg]) + "m";
}

std::string moveSequence(int x, int y) {
  return "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H";
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Asks the terminal where its cursor stands (1-based). False when it does
// not answer within a short time.
bool queryCursor(int& x, int& y) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  struct termios saved {};
  if (::tcgetattr(tty, &saved) != 0) {
    ::close(tty);
    return false;
  }
  struct termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(tty, TCSANOW, &raw);
  writeAll(tty, "\x1b[6n");
  std::string reply;
  bool ok = false;
  for (int turns = 0; turns < 50 && !ok; ++turns) {
    struct pollfd p {tty, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char c;
    while (::read(tty, &c, 1) == 1) {
      reply += c;
      if (c == 'R') {
        ok = true;
        break;
      }
    }
  }
  ::tcsetattr(tty, TCSANOW, &saved);
  ::close(tty);
  const std::size_t esc = reply.rfind("\x1b[");
  if (!ok || esc == std::string::npos) return false;
  int row = 0, column = 0;
  std::size_t i = esc + 2;
  while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9') {
    row = row * 10 + (reply[i++] - '0');
    if (row > 100000) return false;
  }
  if (i >= reply.size() || reply[i++] != ';') return false;
  while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9') {
    column = column * 10 + (reply[i++] - '0');
    if (column > 100000) return false;
  }
  x = column;
  y = row;
  return row > 0 && column > 0;
}

}  // namespace

std::string terminalSafe(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = decodeUtf8(text, i);
    appendUtf8(out, (isControl(c) && c != U'\n') ? U'?' : c);
  }
  return out;
}

std::string renderChanges(TerminalShadow& shadow, Console& console) {
  std::string out;
  for (const ScrollEvent& s : console.takeScrollEvents()) {
    // The terminal scrolls the same rows, so cells the program never
    // wrote move with them; rows below the screen's 25 stay put.
    out += "\x1b[" + std::to_string(s.top) + ";" + std::to_string(s.bottom) +
           "r" + moveSequence(1, s.bottom) + "\n\x1b[r";
    for (int y = s.top; y < s.bottom; ++y) shadow.cells[y - 1] = shadow.cells[y];
    shadow.cells[s.bottom - 1].fill(Cell{});
  }
  int lastX = -1, lastY = -1;
  for (int y = 1; y <= kScreenHeight; ++y) {
    for (int x = 1; x <= kScreenWidth; ++x) {
      const Cell& want = console.cell(x, y);
      Cell& have = shadow.cells[y - 1][x - 1];
      if (want.ch == 0 || want == have) continue;
      if (y != lastY || x != lastX + 1) out += moveSequence(x, y);
      if (shadow.sgrAttribute != want.attribute) {
        out += colourSequence(want.attribute);
        shadow.sgrAttribute = want.attribute;
      }
      appendUtf8(out, isControl(want.ch) ? U'?' : want.ch);
      have = want;
      lastX = x;
      lastY = y;
    }
  }
  out += moveSequence(console.screenCursorX(), console.screenCursorY());
  return out;
}

void TerminalRenderer::send(std::string_view bytes) { writeAll(fd_, bytes); }

void TerminalRenderer::attach(Console& console) {
  int x = 1, y = 1;
  if (queryCursor(x, y)) {
    console.placeCursor(x, y);
  } else {
    console.placeCursor(1, 1);
  }
}

void TerminalRenderer::render(Console& console) {
  used_ = true;
  send(renderChanges(shadow_, console));
}

void TerminalRenderer::passThrough(Stream, std::string_view text) {
  send(terminalSafe(text));
}

// After drawing, the cursor usually stands just after the status-line
// text; a line feed then gives the shell's prompt a row of its own. A
// cursor already at the start of a row (after a message's last line feed)
// needs none, and one more would scroll the screen.
void TerminalRenderer::finish(Console& console) {
  if (!used_) return;
  send(console.screenCursorX() == 1 ? "\x1b[0m\x1b[?25h"
                                    : "\x1b[0m\x1b[?25h\r\n");
}

void PosixStreamSink::write(Stream stream, std::string_view text) {
  writeAll(stream == Stream::Out ? 1 : 2, printable(text));
}

bool drawableTerminalType(const char* term) {
  return term != nullptr && *term != 0 && std::strcmp(term, "dumb") != 0;
}

bool errorsToTerminal() { return ::isatty(2) != 0; }

TerminalCheck checkTerminal() {
  TerminalCheck check;
  struct winsize size {};
  // A terminal that declares itself dumb (or declares nothing) may not
  // understand escape sequences or show box characters.
  if (!drawableTerminalType(std::getenv("TERM"))) return check;
  if (!::isatty(1) || ::ioctl(1, TIOCGWINSZ, &size) != 0 ||
      size.ws_col < kScreenWidth || size.ws_row < kScreenHeight) {
    return check;
  }
  check.screen = true;
  struct stat out {}, err {};
  check.errorsOnScreen = ::isatty(2) && ::fstat(1, &out) == 0 &&
                         ::fstat(2, &err) == 0 && out.st_rdev == err.st_rdev;
  return check;
}

}  // namespace quillmar
