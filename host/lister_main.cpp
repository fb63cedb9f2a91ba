#include "host/lister_main.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <vector>

#include "common/deadline.h"
#include "common/spawn.h"
#include "host/confine.h"
#include "host/dll_config.h"
#include "host/lister_packets.h"
#include "host/listing.h"

namespace qev {

namespace {

using Clock = std::chrono::steady_clock;

int number(std::string_view text) {
  int value = -1;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// One listing, in the child the lister forked for it. Never returns.
[[noreturn]] void child(const ListerRequest& request, const OneBackend& config, Descriptor socket,
                        pid_t lister, const sigset_t& mask) {
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  // The listing never outlives the lister.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != lister) ::_exit(2);
  int status = listBackend(socket.get(), config, request.probe);
  // Ended at once: neither SANE's exit nor any destructor may hold the end up (some backends
  // take long to close), and the lister reads the status.
  ::_exit(status);
}

struct Running {
  std::uint32_t id;
  Clock::time_point deadline;
  std::unique_ptr<OneBackend> config;  // removed, if the listing has not, once it has ended
  Child process;                       // reaped before its folder is removed
  bool killed = false;
};

}  // namespace

int listerMain(int argc, char** argv) {
  if (argc != 4) return 2;
  Descriptor socket(number(argv[2]));
  const int parent = number(argv[3]);
  // Ends of listings, and the end of the host, come as readable data: the lister runs no
  // backend and stops only when it has stopped its listings and removed their folders.
  sigset_t signals, before;
  sigemptyset(&signals);
  sigaddset(&signals, SIGCHLD);
  sigaddset(&signals, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &signals, &before);
  Descriptor ends(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  // The lister never outlives the host that started it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (socket.get() != listerSocket || ::getppid() != parent || !ends.valid()) return 2;
  ::signal(SIGPIPE, SIG_IGN);
  // Before the first listing is forked: every listing runs as confined as the lister.
  confine();
  const pid_t lister = ::getpid();

  std::vector<Running> running;
  auto killAll = [&] {
    for (auto& r : running) {
      r.process.signal(SIGKILL);
      r.killed = true;
    }
  };
  for (;;) {
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto& r : running) {
      if (r.killed) continue;
      if (r.deadline <= now) {
        // It hangs: stopped, and reported as ended by a signal.
        r.process.signal(SIGKILL);
        r.killed = true;
      } else {
        next = std::min(next, r.deadline);
      }
    }
    pollfd p[2] = {{socket.get(), POLLIN, 0}, {ends.get(), POLLIN, 0}};
    if (pollUntil(p, next) < 0) break;
    bool ending = false;
    if (p[1].revents != 0) {
      signalfd_siginfo info;
      while (::read(ends.get(), &info, sizeof info) == sizeof info) {
        ending = ending || info.ssi_signo == SIGTERM;
      }
    }
    if (ending) break;
    // Every listing that ended is reaped and reported.
    std::erase_if(running, [&](Running& r) {
      if (!r.process.wait(false)) return false;
      sendPacket(socket.get(), ListerReport{.id = r.id, .status = r.process.status()});
      return true;
    });
    if (p[0].revents == 0) continue;
    ListerRequest request;
    Descriptor fd;
    // The host has gone (or sent what it never sends): so do the listings.
    if (!receivePacket(socket.get(), request, &fd)) break;
    if (request.op == ListerRequest::stopAll) {
      killAll();
      continue;
    }
    request.backend[sizeof request.backend - 1] = '\0';
    if (!fd.valid()) continue;
    auto config = std::make_unique<OneBackend>(request.backend);
    // Without a folder of its own, the listing would ask every backend: it fails instead.
    pid_t pid = config->folder().empty() ? -1 : ::fork();
    if (pid == 0) {
      // The copies of the other listings' Child objects are never destroyed here (the listing
      // ends with _exit), so the listing neither signals nor waits for its siblings.
      ends.reset();
      socket.reset();
      child(request, *config, std::move(fd), lister, before);
    }
    if (pid < 0) {
      sendPacket(
          socket.get(),
          ListerReport{.id = request.id, .status = W_EXITCODE(1, 0), .error = config->failure()});
      continue;
    }
    running.push_back({.id = request.id,
                       .deadline = Clock::now() + std::chrono::milliseconds(request.limitMs),
                       .config = std::move(config),
                       .process = Child(pid)});
  }
  killAll();
  for (auto& r : running) r.process.wait();
  running.clear();  // and with them their folders
  ::_exit(0);
}

}  // namespace qev
