#pragma once

// Child processes with one owner, and starting one of our own programs (the driver host from
// qev, the lister from the host) with a socket to us and nothing else: both run SANE
// backends, which must see none of the caller's descriptors and none of its signal settings.

#include <sys/types.h>

#include <string>

#include "common/error.h"

namespace qev {

// A child process of this one, which its owner reaps once: its pid stays its own (and may be
// signalled) until then, and is never waited for again. A child still unreaped when its
// owner goes away is killed and reaped. Moving hands it on; copies are not allowed. Not for
// use from two threads at once, but for `awaitEnd` beside `signal` (which is what the owner
// of a child that another thread reaps needs: see HostProcess).
class Child {
 public:
  Child() = default;
  // Takes over the child `pid` (one that fork or posix_spawn gave); -1 is none.
  explicit Child(pid_t pid) : pid(pid) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // The pid; -1 when there is none.
  pid_t id() const { return pid; }
  // Started and not reaped yet.
  bool running() const { return pid > 0 && !reaped; }

  // Sends `number` to the child (to its process group, when `group`); nothing once it is
  // reaped, when the pid may be another process's.
  void signal(int number, bool group = false) const;
  // Waits until the child has ended without reaping it, so that its pid stays its own.
  void awaitEnd() const;
  // Reaps the child once it has ended: waits for it, or (`block` false) only looks. True once
  // it is reaped, then `status` says how it ended.
  bool wait(bool block = true);
  // The wait status, once reaped (waitpid's).
  int status() const { return how; }

 private:
  // Kills and reaps a child that still runs.
  void end();

  pid_t pid = -1;
  bool reaped = false;
  int how = 0;
};

struct ChildSetup {
  int socket = -1;         // ours, which the child gets as descriptor `at`
  int at = 3;              // every descriptor of ours above it is closed in the child
  bool silent = false;     // standard input and output on /dev/null
  bool keepErrors = true;  // when silent, whether standard error stays ours
  bool ownGroup = false;   // a process group of its own
};

// Starts `program` with `argv` (ending with a null pointer) as `child`. Every signal is
// unblocked in the child and the stop signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD) are
// at their defaults, whatever this process set for itself.
[[nodiscard]] Outcome spawnChild(Child& child, const std::string& program, char* const argv[],
                                 const ChildSetup& setup);

// The path of the running executable (resolved, as the kernel knows it); empty when it cannot
// be found.
std::string executablePath();

}  // namespace qev
