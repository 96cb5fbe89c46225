#include "platform/signal_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmar {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A run holds one busy flag at a time and writes a few temporary files
// at once; the table leaves room to spare.
constexpr int kSlots = 16;

struct Slot {
  volatile sig_atomic_t used = 0;
  char path[PATH_MAX] = {};
};

// Changed only while the signals wait, so the handler never sees a slot
// half written.
Slot slots[kSlots];

int holdDepth = 0;
sigset_t maskBeforeHold;

sigset_t cleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

// Only async-signal-safe calls from here on.
extern "C" void removeAndEnd(int signal) {
  for (Slot& slot : slots) {
    if (slot.used != 0) ::unlink(slot.path);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(signal, &standard, nullptr);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, signal);
  ::sigprocmask(SIG_UNBLOCK, &self, nullptr);
  ::raise(signal);
}

}  // namespace

void installSignalCleanup() {
  struct sigaction cleanup {};
  cleanup.sa_handler = removeAndEnd;
  // One signal's cleanup is never cut short by another's.
  cleanup.sa_mask = cleanupSignals();
  for (int s : kSignals) {
    struct sigaction before {};
    if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(s, &cleanup, nullptr);
  }
}

SignalHold::SignalHold() {
  if (holdDepth++ == 0) {
    const int error = errno;
    const sigset_t set = cleanupSignals();
    ::sigprocmask(SIG_BLOCK, &set, &maskBeforeHold);
    errno = error;
  }
}

SignalHold::~SignalHold() {
  if (--holdDepth == 0) {
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &maskBeforeHold, nullptr);
    errno = error;
  }
}

bool registerCleanupPath(const std::string& path) {
  // A name with a NUL byte would stand for a shorter one in the table;
  // the file system refuses it as naming nothing.
  if (path.empty() || path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return false;
  }
  if (path.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  SignalHold hold;
  for (Slot& slot : slots) {
    if (slot.used != 0) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used = 1;
    return true;
  }
  errno = ENOBUFS;
  return false;
}

void unregisterCleanupPath(const std::string& path) {
  SignalHold hold;
  for (Slot& slot : slots) {
    if (slot.used != 0 && path == slot.path) {
      slot.used = 0;
      return;
    }
  }
}

}  // namespace quillmar
