/*
 * Child owns a process by pid. Moving a Child passes the process on, and destroying or assigning
 * over one that running() reports as running kills it with SIGKILL and reaps it. spawnChild starts
 * a program with posix_spawn: it places one socket at a fixed descriptor number and closes every
 * descriptor above it. It also unblocks all signals, resets the stop signals, SIGPIPE and SIGCHLD
 * to their defaults, and can put the child in its own process group and its standard streams on
 * /dev/null.
 */
#include "common/spawn.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <utility>

extern char** environ;

namespace qev {

Child::Child(Child&& other) noexcept
    : pid(std::exchange(other.pid, -1)), reaped(other.reaped), how(other.how) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held before is ended and reaped first, so it is not left running unowned.
    end();
    pid = std::exchange(other.pid, -1);
    reaped = other.reaped;
    how = other.how;
  }
  return *this;
}

Child::~Child() { end(); }

void Child::end() {
  if (!running()) return;
  ::kill(pid, SIGKILL);
  wait();
}

void Child::signal(int number, bool group) const {
  // With `group`, -pid names the process group whose id is pid, which is the child's own when
  // spawned with ownGroup.
  if (running()) ::kill(group ? -pid : pid, number);
}

void Child::awaitEnd() const {
  if (!running()) return;
  siginfo_t info{};
  // WNOWAIT leaves the child waitable, so a later wait() still reaps it and reads its status.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

bool Child::wait(bool block) {
  if (pid <= 0) return false;
  if (reaped) return true;
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  // A child that cannot be waited for (ECHILD: not ours, or SIGCHLD ignored) is of no more use.
  if (got == 0) return false;
  reaped = true;
  how = got == pid ? status : 0;
  return true;
}

Outcome spawnChild(Child& child, const std::string& program, char* const argv[],
                   const ChildSetup& setup) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (setup.silent) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!setup.keepErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // After the dup2 the socket sits at `at`, and closefrom closes every descriptor above it, so the
  // child keeps only 0 to `at`.
  posix_spawn_file_actions_adddup2(&actions, setup.socket, setup.at);
  posix_spawn_file_actions_addclosefrom_np(&actions, setup.at + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
  // An empty mask, so the child does not inherit any signals the parent holds blocked, such as
  // those held by holdStopSignals.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (setup.ownGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself rather than setting errno.
  if (spawned != 0) return systemError(spawned);
  child = Child(pid);
  return {};
}

std::string executablePath() {
  char buffer[PATH_MAX + 1];
  // readlink adds no terminating NUL, so `n` gives the length; a failure or empty answer gives an
  // empty string.
  ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace qev
