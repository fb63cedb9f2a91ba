/*
 * Runs the listings of ProcessBrowsing on a thread of its own. That thread starts each due
 * backend's listing through the lister and polls the wake pipe, the lister's socket and every
 * listing's socket. It passes `added` and `units` records to the link, and when a listing ends it
 * decides when that backend lists next. `pause` and `resume`, called from other threads, change
 * the counters under the mutex and wake the thread through the pipe. `pause` then waits on
 * `changed` until the thread reports that no listing runs.
 */
#include "host/browsing.h"

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>

#include "common/deadline.h"
#include "common/wire.h"
#include "host/dll_config.h"
#include "host/link.h"

namespace qev {

namespace {

// Used both as a backend's `due` (never again) and as the poll deadline when no backend is due.
constexpr auto never = ProcessBrowsing::Clock::time_point::max();

}  // namespace

ProcessBrowsing::ProcessBrowsing(Link& link, std::vector<std::string> names, bool probe,
                                 const std::string& wanted, std::shared_ptr<Lister> lister)
    : link(link), probe(probe), lookup(!wanted.empty()), lister(std::move(lister)) {
  if (!wanted.empty()) {
    // Every identifier begins with its backend's name, as SANE's device names do. One that
    // names no backend of the configuration (an alias of dll.aliases) is looked for in all.
    std::string backend = wanted.substr(0, wanted.find(':'));
    if (std::find(names.begin(), names.end(), backend) != names.end()) {
      names = {backend};
      again = true;
    }
  }
  const auto now = Clock::now();
  for (auto& name : names) backends.push_back({.name = std::move(name), .due = now});
  // With no lister, nothing can list at all, so qev is told before the thread starts.
  if (!this->lister && !backends.empty())
    cannotList("the lister of SANE's backends did not start.");
  // Without a wake pipe no thread runs, and `pause` and `resume` then return at once, since they
  // check `joinable`.
  if (!wakePipe.open().ok()) return;
  thread = std::thread([this] { run(); });
}

ProcessBrowsing::~ProcessBrowsing() {
  {
    std::lock_guard lock(mutex);
    // Set under the lock so that the thread sees it at the top of its next turn, after the wake
    // below breaks its poll.
    stopping = true;
  }
  if (thread.joinable()) {
    wakePipe.wake();
    thread.join();
  }
}

void ProcessBrowsing::pause() {
  std::unique_lock lock(mutex);
  ++pauses;
  // A lookup's first session ends its listings for good, whatever `resume` does later.
  over = over || lookup;
  if (!thread.joinable()) return;
  settled = false;
  wakePipe.wake();
  // The thread sets `settled` only once no listing runs, or it ends with `settled` set, so this
  // cannot wait forever on a thread that has stopped.
  changed.wait(lock, [&] { return settled || stopping; });
}

void ProcessBrowsing::resume() {
  std::lock_guard lock(mutex);
  if (pauses > 0) --pauses;
  if (!thread.joinable()) return;
  wakePipe.wake();
}

bool ProcessBrowsing::anyListing() const {
  return std::any_of(backends.begin(), backends.end(), [](const auto& b) { return b.listing; });
}

void ProcessBrowsing::begin(Backend& backend) {
  // Units are learnt at the first listing only: a probe opens the scanner.
  backend.id = ++lastId;
  backend.messages =
      lister->list(backend.id, backend.name, probe && !backend.listedOnce, listingLimit);
  if (!backend.messages.valid()) {
    // A listing that cannot start is never tried again.
    backend.due = never;
    return;
  }
  backend.listing = true;
  backend.seen.clear();
}

bool ProcessBrowsing::take(Backend& backend) {
  auto received = wire::receive(backend.messages.get());
  if (!received) return false;
  // A descriptor that came with it is closed with `received`.
  const wire::Message& m = received->message;
  if (m.info.name != m.device) return true;  // not a record of the listing's
  if (m.kind == wire::Kind::added) {
    backend.seen.insert(m.device);
    // A device found by several backends, or again by a later listing, is told to qev only once.
    if (present.insert(m.device).second) {
      link.send({.kind = wire::Kind::added, .device = m.device, .info = m.info});
    }
  } else if (m.kind == wire::Kind::units && backend.seen.count(m.device) > 0 &&
             present.count(m.device) > 0) {
    link.send({.kind = wire::Kind::units, .device = m.device, .info = m.info});
  }
  return true;
}

void ProcessBrowsing::drain(Backend& backend) {
  while (backend.messages.valid()) {
    pollfd p{backend.messages.get(), POLLIN, 0};
    // Zero timeout: the drain takes only what is already waiting and stops at the first empty
    // poll.
    if (::poll(&p, 1, 0) <= 0) return;
    if (!take(backend)) backend.messages.reset();
  }
}

void ProcessBrowsing::cannotList(const std::string& why) {
  if (toldCannot) return;
  toldCannot = true;
  link.send({.kind = wire::Kind::cannotList, .error = Error{.description = why}});
}

void ProcessBrowsing::ended(Backend& backend, const Lister::Ended& end) {
  const int status = end.status;
  backend.listing = false;
  backend.messages.reset();
  if (end.noFolder != 0) {
    // It would fail again the same way; and when every backend has, none can be asked.
    backend.unasked = true;
    backend.due = never;
    if (std::all_of(backends.begin(), backends.end(), [](const auto& b) { return b.unasked; })) {
      cannotList(noConfigFolder(end.noFolder));
    }
    return;
  }
  // Only a zero exit counts as a whole listing; a failure keeps `known` and `present`, so no
  // device is removed on its account.
  const bool listed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const bool stopped = backend.stopped;
  backend.stopped = false;
  if (listed) {
    // Only a whole listing tells which devices have gone.
    for (const auto& name : backend.known) {
      if (backend.seen.count(name) == 0 && present.erase(name) > 0) {
        link.send(wire::Kind::removed, name);
      }
    }
    backend.known = backend.seen;
    backend.listedOnce = true;
  }
  // A listing stopped for a session that did not finish runs again as soon as the pause is lifted;
  // one that finished before the stop took effect is treated like any other end.
  if (stopped && !listed) {
    backend.due = Clock::now();  // once nothing holds it back
  } else if (WIFSIGNALED(status)) {
    backend.due = never;  // it crashed, or hung until its limit: it would again
  } else {
    backend.due = again ? Clock::now() + interval : never;
  }
}

void ProcessBrowsing::run() {
  bool stopSent = false;
  for (;;) {
    bool paused = false;
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
      // `stopSent` makes `stopAll` go out once per pause; `settled` is set only when the stopped
      // listings have reported their ends.
      paused = pauses > 0 || over;
      if (paused && !settled) {
        if (!anyListing()) {
          settled = true;
          stopSent = false;
          changed.notify_all();
        } else if (!stopSent) {
          for (auto& backend : backends) backend.stopped = backend.listing;
          lister->stopAll();
          stopSent = true;
        }
      }
    }
    auto now = Clock::now();
    auto next = never;
    // The poll set is laid out as the wake pipe first, then the lister's socket when there is a
    // lister, then each listing's socket in `polled` order; `first` below depends on this order.
    std::vector<pollfd> fds{{wakePipe.fd(), POLLIN, 0}};
    if (lister) fds.push_back({lister->socket(), POLLIN, 0});
    std::vector<Backend*> polled;
    for (auto& backend : backends) {
      if (lister && !backend.listing && !paused && backend.due <= now) begin(backend);
      if (backend.messages.valid()) {
        fds.push_back({backend.messages.get(), POLLIN, 0});
        polled.push_back(&backend);
      }
      if (lister && !backend.listing && !paused) next = std::min(next, backend.due);
    }
    if (pollUntil(fds, next) < 0) break;
    if (fds[0].revents != 0) wakePipe.clear();
    const std::size_t first = lister ? 2 : 1;
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (fds[first + i].revents != 0 && !take(*polled[i])) polled[i]->messages.reset();
    }
    // The lister's socket says either that one listing ended or, when `ended` yields nothing, that
    // the lister itself is gone.
    if (!lister || fds[1].revents == 0) continue;
    if (auto end = lister->ended()) {
      for (auto& backend : backends) {
        if (!backend.listing || backend.id != end->id) continue;
        drain(backend);
        ended(backend, *end);
      }
      continue;
    }
    // The lister has gone, and every listing with it: nothing lists any more.
    for (auto& backend : backends) {
      if (backend.listing) drain(backend);
      backend.listing = false;
      backend.messages.reset();
      backend.due = never;
    }
    lister.reset();
  }
  // On the way out, `settled` is set so that a `pause` waiting now, or called later, returns.
  std::lock_guard lock(mutex);
  lister.reset();
  settled = true;
  changed.notify_all();
}

}  // namespace qev
