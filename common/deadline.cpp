/*
 * Turns a deadline into poll's timeout and repeats poll after EINTR, working the timeout out anew
 * from the clock each time.
 */
#include "common/deadline.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace qev {

int pollTimeout(Deadline due, Deadline now) {
  if (due == Deadline::max()) return -1;
  if (due <= now) return 0;
  // Rounded up so poll never wakes early: 1.5 ms left gives 2.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
  return static_cast<int>(std::min<long long>(left, INT_MAX));
}

int pollUntil(std::span<pollfd> fds, Deadline due) {
  for (;;) {
    int ready = ::poll(fds.data(), fds.size(), pollTimeout(due));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

}  // namespace qev
