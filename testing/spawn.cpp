/*
 * Starts test programs with posix_spawnp and ends them. start turns the arguments and environment
 * into strings whose pointers posix_spawnp reads, routes the three standard streams, may put the
 * child in a process group of its own, and hands the pid to qev::Child. signal, wait and stop all
 * act through that child, on the whole group when it has one. wait waits on a pidfd within a limit
 * and kills a program that overruns it; stop kills and reaps, leaving the object empty so that
 * start can be called again.
 */
#include "testing/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/deadline.h"
#include "common/descriptor.h"

extern char** environ;

namespace qevtest {

namespace {

// `texts` as the null-terminated array that posix_spawn takes, pointing into `texts`.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A descriptor takes precedence over a path; when neither is given, the stream is inherited.
void route(posix_spawn_file_actions_t& actions, int target, const Stream& stream) {
  if (stream.fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stream.fd, target);
  } else if (!stream.path.empty()) {
    // Standard input is only read; output files are created or emptied, with mode 0644 before the
    // umask.
    int flags = target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    posix_spawn_file_actions_addopen(&actions, target, stream.path.c_str(), flags, 0644);
  }
}

}  // namespace

// The map sorts the names and keeps one value for each, so `changes` replace inherited entries,
// and entries without '=' are dropped.
std::vector<std::string> environment(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : changes) all[key] = value;
  std::vector<std::string> out;
  out.reserve(all.size());
  for (const auto& [key, value] : all) out.push_back(std::string(key).append("=").append(value));
  return out;
}

std::ostream& operator<<(std::ostream& out, const Exit& e) {
  return e.signal ? out << "signal " << e.signal : out << "exit " << e.code;
}

bool Spawned::start(const Launch& launch) {
  // Kills and reaps any earlier program, so one object never holds two children.
  stop();
  std::vector<std::string> args = launch.args;
  std::vector<std::string> env = environment(launch.env);
  // The pointers point into `args` and `env`, which must stay unchanged until posix_spawnp
  // returns.
  auto argv = pointers(args);
  auto envp = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Added before the stream actions, so relative paths in them are opened in `cwd`.
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
  route(actions, 0, launch.in);
  route(actions, 1, launch.out);
  route(actions, 2, launch.err);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (launch.group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id, which stop later signals as -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t started = -1;
  if (posix_spawnp(&started, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0) {
    child = qev::Child(started);
    group = launch.group;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return child.id() > 0;
}

bool Spawned::running() { return child.id() > 0 && !child.wait(false); }

void Spawned::signal(int number) { child.signal(number, group); }

Exit Spawned::wait(std::chrono::milliseconds limit) {
  // Nothing started: the default Exit, code -1 and no signal.
  if (child.id() <= 0) return {};
  if (child.running()) {
    // The process's descriptor becomes readable when it ends.
    qev::Descriptor fd(static_cast<int>(syscall(SYS_pidfd_open, child.id(), 0)));
    pollfd p{fd.get(), POLLIN, 0};
    if (fd.valid() && qev::pollUntil({&p, 1}, std::chrono::steady_clock::now() + limit) == 0) {
      ADD_FAILURE() << "process " << child.id() << " still runs after " << limit.count() << " ms";
      signal(SIGKILL);
    }
    child.wait();
  }
  int status = child.status();
  // A program that exits with 3 gives {3, 0}; one ended by SIGKILL gives {-1, 9}.
  return WIFSIGNALED(status) ? killedBy(WTERMSIG(status)) : exited(WEXITSTATUS(status));
}

void Spawned::stop() {
  if (child.id() <= 0) return;
  // The program and all it started in its group: the group outlives its first process, so
  // what is left of it is killed also once that one has been reaped.
  if (group) {
    ::kill(-child.id(), SIGKILL);
  } else {
    child.signal(SIGKILL);
  }
  child.wait();
  // The emptied child makes later calls of stop, wait and id see no program.
  child = qev::Child();
}

}  // namespace qevtest
