/*
 * Runs programs in child processes for the tests and lays out the directory tree that the built
 * program works on. Every run goes through runProgram, which forks, sets up the child, and reads
 * both output pipes until they end or time runs out. Node builds its directories in the
 * constructor; a test then writes a configuration and starts the copied binary through one of the
 * run methods. The text helpers at the end let tests compare output that holds paths or dates.
 */
#include "cli_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#ifndef QUILLMAR_BINARY
#error "QUILLMAR_BINARY names the built program"
#endif

namespace quillmar::testing {

RunResult runProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     int timeoutSeconds, bool unprivileged,
                     const std::string& directory) {
  int outPipe[2], errPipe[2];
  // Close-on-exec drops the child's original pipe ends at execv, while the copies dup2 puts on 1
  // and 2 stay open. Without it the program would hold extra write ends.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(125);
    if (unprivileged && ::geteuid() == 0) {
      constexpr gid_t kNobodyGroup = 65534;
      constexpr uid_t kNobody = 65534;
      // Groups go first, since after setuid the process no longer has the right to change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGroup) != 0 ||
          ::setuid(kNobody) != 0) {
        ::_exit(126);
      }
    }
    // The programs look at no binkd configuration of this machine's
    // unless a test names one.
    ::setenv("QUILLMAR_MACHINE_BINKD_CONFIG", "", 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  RunResult result;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  struct timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  bool timedOut = false;
  while (open > 0) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds are compared: with a limit of 30, a start at 10.9 times out at 41.0, a start
    // at 10.0 only at 31.0.
    if (now.tv_sec - start.tv_sec > timeoutSeconds) {
      timedOut = true;
      break;
    }
    // Waking at least every 200 ms lets a silent program still reach the time check above. Both
    // pipes are polled together so that a full one cannot block the program while the other is
    // read.
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, and the clean-up loop below does too, so nothing is
        // closed twice.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  // The kill must precede waitpid, which would otherwise wait for a program that is still running.
  if (timedOut) ::kill(pid, SIGKILL);
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal also gives -1. Codes 125, 126 and 127 can come from the child's own failed
  // chdir, change of user or execv.
  result.exitCode = (!timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

RunResult runAsUser(unsigned uid, unsigned gid,
                    const std::vector<std::string>& command,
                    int timeoutSeconds) {
  // The "--" ends setpriv's own options, so options in `command` reach the program.
  std::vector<std::string> args = {"--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(gid),
                                   "--clear-groups", "--"};
  args.insert(args.end(), command.begin(), command.end());
  return runProgram("/usr/bin/setpriv", args, timeoutSeconds);
}

// The initializers rely on the declaration order in the class: `dir` before the paths, `prog`
// before `binary`.
Node::Node()
    : prog(dir / "prog/"),
      in(dir / "in/"),
      out(dir / "out/"),
      xfer(dir / "xfer/"),
      binary(prog + "quillmar") {
  for (const std::string& d : {prog, in, out, xfer}) makeDir(d);
  std::filesystem::copy_file(QUILLMAR_BINARY, binary);
  std::filesystem::permissions(binary, std::filesystem::perms::owner_all);
}

void Node::config(const std::string& text) {
  writeFile(prog + "QUILLMAR.CFG", crlf(text));
}

void Node::standardConfig(const std::string& extra) {
  config("INBOUND=" + in + "\nOUTBOUND=" + out + "\n" + extra);
}

RunResult Node::run(const std::vector<std::string>& args) {
  return runProgram(binary, args);
}

RunResult Node::runFrom(const std::string& directory,
                        const std::vector<std::string>& args) {
  return runProgram(binary, args, 30, false, directory);
}

RunResult Node::runUnprivileged(const std::vector<std::string>& args) {
  if (::geteuid() == 0) {
    // Drops the trailing slash of the path.
    const std::string top = dir.path().substr(0, dir.path().size() - 1);
    for (const std::string& d : {top, prog, in, out, xfer}) {
      struct stat st {};
      // Directories a test has closed on purpose stay closed.
      if (::stat(d.c_str(), &st) == 0 && (st.st_mode & 0777) == 0755) {
        ::chmod(d.c_str(), 0777);
      }
      // The top directory ends at 0755 whatever it had before: other users can pass through but
      // not add or rename entries.
      if (d == top) ::chmod(d.c_str(), 0755);
    }
    ::chmod(binary.c_str(), 0755);
  }
  return runProgram(binary, args, 30, true);
}

std::string Node::announcement() const {
  return "Using configfile    :" + prog + "QUILLMAR.CFG\n" +
         "Using temporaryfile :" + prog + "QUILLMAR.TMP\n" +
         "Using exceptionfile :" + prog + "QUILLMAR.EXC\n" +
         "Using counterfile   :" + prog + "QUILLMAR.CNT\n\n\n";
}

std::string maskLogDates(const std::string& log) {
  // Matching the words on both sides leaves dates elsewhere in the log alone. The day needs two
  // digits, so 5 must appear as 05.
  static const std::regex date(
      "started on [A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "[0-9]{4} for");
  return std::regex_replace(log, date, "started on <date> for");
}

}  // namespace quillmar::testing
