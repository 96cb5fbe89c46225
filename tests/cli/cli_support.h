#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace quillmar::testing {

struct RunResult {
  int exitCode = -1;  // -1 when it did not exit normally in time
  std::string out;
  std::string err;
};

// Runs `program` with `args`, standard input empty, standard output and
// standard error captured apart; killed after `timeoutSeconds`. The
// program looks for binkd's configuration of the machine where
// QUILLMAR_MACHINE_BINKD_CONFIG of this process says, nowhere when it is
// not set.
// With `unprivileged`, a process running as root runs the program as the
// user and group 65534 (nobody), so that file permissions bind it. With a
// `directory`, the program runs there (otherwise in the test's own).
RunResult runProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     int timeoutSeconds = 30, bool unprivileged = false,
                     const std::string& directory = "");

// Runs `command` (the program first) as user `uid` with group `gid` alone,
// through setpriv: for attacks by local users when the tests run as root.
RunResult runAsUser(unsigned uid, unsigned gid,
                    const std::vector<std::string>& command,
                    int timeoutSeconds = 30);

// A node on temporary directories, as a sysop lays it out: the built
// quillmar copied into prog/ beside its QUILLMAR.CFG, and the mailer's
// inbound in/, outbound out/ and a transfer directory xfer/.
struct Node {
  Node();
  TempDir dir;
  std::string prog, in, out, xfer, binary;
  // Writes prog/QUILLMAR.CFG ("\n" stored as CR LF).
  void config(const std::string& text);
  // The usual configuration: INBOUND, OUTBOUND and `extra` lines.
  void standardConfig(const std::string& extra = "");
  RunResult run(const std::vector<std::string>& args);
  // Runs the program with `directory` as its current directory.
  RunResult runFrom(const std::string& directory,
                    const std::vector<std::string>& args);
  // Runs the program as a user that file permissions bind, also when the
  // tests run as root: the node's directories are opened to every user
  // first, so only the permissions a test takes away hold.
  RunResult runUnprivileged(const std::vector<std::string>& args);
  // The four announcement lines every run starts with.
  std::string announcement() const;
};

// Replaces the 24-character date in log headers by "<date>".
std::string maskLogDates(const std::string& log);

}  // namespace quillmar::testing
