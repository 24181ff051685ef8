// Starting a helper program for a test: fork+exec rather than posix_spawn, so that the
// child asks to be killed when the test process dies and a crashed test leaves no
// server (and no open pipe) behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

struct ChildIO {
  int stdoutFd = -1;  // -1: inherited
  int stderrFd = -1;
};

// Runs args[0] (searched in PATH when it has no slash) with args and the test's
// environment plus `extraEnv` ("NAME=value"); returns the child's pid, or -1.
inline pid_t spawnChild(std::vector<std::string> args, ChildIO io = {},
                        const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (io.stdoutFd >= 0) dup2(io.stdoutFd, STDOUT_FILENO);
    if (io.stderrFd >= 0) dup2(io.stderrFd, STDERR_FILENO);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace testsupport
