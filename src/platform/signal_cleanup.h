#pragma once

#include <string>

namespace quillmar {

// Files a run must not leave behind when a signal stops it. A run ended
// by SIGTERM (a unit's time-out), SIGINT (Ctrl-C) or SIGHUP (a closed
// terminal) removes the files named here, the busy flags it holds and the
// temporary files it is writing, and then ends by the same signal, so
// its exit status still tells which one. The names live in a fixed table
// that the handler walks with unlink() alone.

// Installs the handlers; each program calls it once at its start. A
// signal the program was started with ignored (nohup, a background job)
// stays ignored.
void installSignalCleanup();

// While one of these lives, the three signals wait; one that came
// meanwhile takes effect when the outermost one ends. Creating a file and
// registering it (or removing it and unregistering it) happen under one
// hold, so no signal falls between the two steps.
struct SignalHold {
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

// Adds `path` to the files removed when a signal ends the run. False,
// with errno set, when the table is full (ENOBUFS) or the path too long
// for the system (ENAMETOOLONG); a path with a NUL byte names nothing
// (ENOENT), as for the file system.
bool registerCleanupPath(const std::string& path);

// Takes `path` off that table again (once, when registered more than
// once); errno is kept.
void unregisterCleanupPath(const std::string& path);

}  // namespace quillmar
