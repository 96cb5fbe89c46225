#pragma once

// Runs a program in a real terminal (a tmux window on its own, private
// tmux server) and reads back what a person would see: characters,
// colours and the cursor.
//
//   Node node;
//   node.standardConfig();
//   Screen s = runInTmux(node, {"JLL"});
//   EXPECT_EQ(s.exitCode, 0);
//   EXPECT_EQ(s.text(2, 5, 7), "Testing");
//   EXPECT_EQ(s.cell(2, 5).pcForeground, 12);
//
// Coordinates are 1-based (column, row), as on the program's screen.
//
// Note: capture-pane only reports cells that were written. A cell that was
// only erased (never written) comes back as a default blank without its
// background colour, so check backgrounds where text (or a written blank)
// stands. The program's renderer writes every cell it draws, blanks
// included.

#include <string>
#include <vector>

#include "cli_support.h"

namespace quillmar::testing {

// One terminal cell as capture-pane reports it.
struct TermCell {
  std::string ch = " ";  // the character, UTF-8
  int fg = -1;           // ANSI colour 0-15 (8-15 the bright ones); -1 default
  int bg = -1;           // ANSI colour 0-15; -1 default
  bool bold = false;
  int pcForeground = -1;  // the same colours as PC numbers; -1 default
  int pcBackground = -1;
};

// PC colour number of an ANSI colour (0-15), -1 for the default (-1).
int pcColour(int ansiColour);

struct Screen {
  int width = 0;
  int height = 0;
  // Whether the program ended within the wait, and its exit status as a
  // shell reports it (128 + the signal's number when a signal ended it; -1
  // when it did not end).
  bool exited = false;
  int exitCode = -1;
  // Terminal cursor, 1-based, and whether it is shown.
  int cursorX = 0;
  int cursorY = 0;
  bool cursorVisible = false;
  std::vector<std::vector<TermCell>> cells;  // [row - 1][column - 1]

  // The cell at (column, row); a blank default cell outside the window.
  const TermCell& cell(int column, int row) const;
  // The whole row as UTF-8 text, `width` characters (unwritten cells are
  // blanks).
  std::string row(int row) const;
  // `length` characters from (column, row), within the row.
  std::string text(int column, int row, int length) const;
  // True when `needle` stands anywhere on the screen (row by row).
  bool contains(const std::string& needle) const;
  // The rows with their numbers, for failure messages.
  std::string dump() const;
};

struct TmuxOptions {
  int width = 80;
  int height = 25;
  // Working directory of the program; the node's program directory when
  // empty (runInTmux) or the current directory (runCommandInTmux).
  std::string directory;
  // Written on the terminal before the program starts, as a shell's prompt
  // and earlier output would be ("\n" is a new line).
  std::string before;
  // Written on the terminal after the program has ended, at the cursor
  // where it left it (e.g. to see which colours are in effect then).
  std::string after;
  // When not empty: return as soon as this text is on the screen, even if
  // the program is still running. Otherwise wait until it has ended.
  std::string waitForText;
  // Upper bound of the wait.
  int timeoutSeconds = 20;
};

// An isolated tmux server (own socket in its own temporary directory) with
// one window running one command. The server is killed when the object
// goes, whatever happened.
class TmuxSession {
 public:
  TmuxSession(const std::vector<std::string>& command, const TmuxOptions& options);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Waits (bounded by the options' timeout) until the command has ended
  // and all its output reached the terminal. False on timeout.
  bool waitForExit();
  // Waits (bounded) until `text` stands on the screen. False on timeout.
  bool waitForText(const std::string& text);
  // What the terminal shows now.
  Screen capture();
  // Sends keys as typed (tmux send-keys -l).
  void type(const std::string& text);

 private:
  std::vector<std::string> tmux(const std::vector<std::string>& args,
                                bool& ok);
  std::string query(const std::string& format);
  TempDir dir_;
  std::string socket_;
  TmuxOptions options_;
  bool started_ = false;
};

// Runs the node's quillmar with `args` in a fresh terminal and returns the
// screen once it has ended (or the wait text appeared, or the wait timed
// out: then `exited` is false).
Screen runInTmux(const Node& node, const std::vector<std::string>& args,
                 const TmuxOptions& options = {});

// The same for any command (program path first).
Screen runCommandInTmux(const std::vector<std::string>& command,
                        const TmuxOptions& options = {});

// Parses `capture-pane -p -e -N` output into a screen of the given size.
Screen parseCapture(const std::string& captured, int width, int height);

}  // namespace quillmar::testing
