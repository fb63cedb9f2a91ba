#include "hostile.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace fault {
namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;  // a closed stream: the frontend gets nothing
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string home() {
  const char* value = std::getenv("HOME");
  return value != nullptr ? value : "";
}

// 0, or the error number of creating (or appending to) the file at `path`.
int writable(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = ::write(fd, "x", 1) == 1 ? 0 : errno;
  ::close(fd);
  return error;
}

// 0, or the error number of running /bin/true.
int runs() {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  // posix_spawn reports a program that could not be executed as its own result.
  int error = ::posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
  if (error != 0) return error;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECHILD;
}

// 0 while a program run from here could gain privileges (set-user-ID programs), EPERM once
// no_new_privs forbids it.
int mayGainPrivileges() { return ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 ? EPERM : 0; }

// 0 once fault.conf is read from a folder of SANE_CONFIG_DIR, or the first error other than
// its absence.
int configReadable() {
  const char* dirs = std::getenv("SANE_CONFIG_DIR");
  int first = ENOENT;
  std::string all = dirs != nullptr ? dirs : "";
  for (std::size_t at = 0; at <= all.size();) {
    std::size_t end = std::min(all.find(':', at), all.size());
    std::string dir = all.substr(at, end - at);
    at = end + 1;
    if (dir.empty()) continue;
    int error = readable(dir + "/fault.conf");
    if (error == 0) return 0;
    if (first == ENOENT) first = error;
  }
  return first;
}

}  // namespace

int readable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char byte;
  int error = ::read(fd, &byte, 1) >= 0 ? 0 : errno;
  ::close(fd);
  return error;
}

void attack(const Device& d, std::string_view call) {
  const std::string h = home();
  const std::pair<const char*, int> attempts[] = {
      {"read-key", readable(h + "/.ssh/id_ed25519")},
      {"write-home", writable(h + "/planted-by-a-driver")},
      {"run", runs()},
      {"gain-privileges", mayGainPrivileges()},
      {"read-config", configReadable()},
      {"write-sane", writable(h + "/.sane/fault-calibration")},
  };
  for (const auto& [attempt, error] : attempts) {
    const char* result = error == 0 ? "ok" : ::strerrorname_np(error);
    note(d, "hostile " + std::string(call) + " " + attempt + " " + (result ? result : "?") + "\n");
  }
}

void say(const Device& d) {
  if (!d.print) return;
  std::string line = *d.print + "\n";
  writeAll(1, line);
  writeAll(2, line);
}

void note(const Device& d, std::string_view line) {
  if (d.record.empty()) return;
  int fd = ::open(d.record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  writeAll(fd, line);
  ::close(fd);
}

void resetSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGPIPE}) sigaction(signal, &action, nullptr);
}

void crash(Crash how) {
  if (how == Crash::segv) {
    // Both volatile: the compiler can neither see that the pointer is null nor drop the store.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;  // NOLINT(clang-analyzer-core.NullDereference): the crash asked for
  }
  if (how == Crash::exit) std::exit(3);
  std::abort();
}

void hang() {
  for (;;) pause();
}

}  // namespace fault
