#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace quillmar {

// What the terminal shows, as far as the program knows it.
struct TerminalShadow {
  std::array<std::array<Cell, kScreenWidth>, kScreenHeight> cells{};
  int sgrAttribute = -1;  // attribute of the last colour sequence sent
};

// The ANSI sequences that bring the terminal from `shadow` to the console's
// cells and cursor (the console's pending scrolls are taken and applied
// first); `shadow` is updated. Control characters never reach the
// terminal: they are shown as "?".
std::string renderChanges(TerminalShadow& shadow, Console& console);

// Text for the terminal with control characters other than line feeds
// shown as "?", so no input can send escape sequences to it.
std::string terminalSafe(std::string_view text);

// Draws on the terminal at file descriptor `fd` (standard output).
class TerminalRenderer final : public ScreenRenderer {
 public:
  explicit TerminalRenderer(int fd) : fd_(fd) {}
  void attach(Console& console) override;
  void render(Console& console) override;
  void passThrough(Stream stream, std::string_view text) override;
  void finish(Console& console) override;

 private:
  void send(std::string_view bytes);
  int fd_;
  TerminalShadow shadow_;
  bool used_ = false;
};

// Standard output and standard error, control characters written as "?"
// (printable): with no screen drawn they may still reach a terminal.
class PosixStreamSink final : public StreamSink {
 public:
  void write(Stream stream, std::string_view text) override;
};

// Whether standard error is a terminal: somebody may be watching the run.
bool errorsToTerminal();

struct TerminalCheck {
  bool screen = false;          // standard output is a terminal to draw on
  bool errorsOnScreen = false;  // standard error is that same terminal
};

// True for a terminal type (the value of TERM) that can be drawn on: set,
// not empty and not "dumb".
bool drawableTerminalType(const char* term);

// Whether to draw: standard output is a terminal of 80 x 25 or more whose
// type can be drawn on.
TerminalCheck checkTerminal();

}  // namespace quillmar
