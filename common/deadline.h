#pragma once

// Waiting in poll until a point in time, rather than for a number of milliseconds that each
// caller works out anew.

#include <poll.h>

#include <chrono>
#include <span>

namespace qev {

using Deadline = std::chrono::steady_clock::time_point;

// The timeout that poll takes, at `now`, for a wait that ends at `due`: -1 when `due` is
// the clock's last moment (`Deadline::max()`, no deadline), else the milliseconds left, rounded up
// (a wait never ends before its deadline) and held to what poll takes; 0 once it has passed.
int pollTimeout(Deadline due, Deadline now = std::chrono::steady_clock::now());

// Polls `fds` until one of them is ready or `due` has come, going on after a signal with the
// time that is left. What poll answers: the number of descriptors ready, 0 at `due`, -1 (and
// errno) when it fails.
int pollUntil(std::span<pollfd> fds, Deadline due);

}  // namespace qev
