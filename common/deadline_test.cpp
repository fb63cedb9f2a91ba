/*
 * Checks pollTimeout against fixed instants and pollUntil against a real pipe.
 */
#include "common/deadline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "common/pipes.h"

namespace qev {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, PollWaitsUntilTheDeadlineAndNeverLess) {
  // Passed to pollTimeout explicitly, so the expected timeouts do not drift while the test runs.
  const Deadline now = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    Deadline due;
    int timeout;
  } cases[] = {
      {"no deadline", Deadline::max(), -1},
      {"passed", now - 1s, 0},
      {"now", now, 0},
      {"a nanosecond ahead", now + 1ns, 1},
      {"between two milliseconds", now + 1500us, 2},
      {"a second ahead", now + 1s, 1000},
      {"beyond what poll takes", now + std::chrono::hours(24 * 365 * 100), INT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pollTimeout(c.due, now), c.timeout);
  }
}

TEST(Deadline, PollUntilAnswersWhatIsReadyOrTheDeadline) {
  Pipe pipe;
  ASSERT_TRUE(openPipe(pipe).ok());
  pollfd p{pipe.read.get(), POLLIN, 0};
  // With nothing written, a deadline already passed returns 0 at once; after one byte, a wait with
  // no deadline returns 1 with POLLIN set.
  EXPECT_EQ(pollUntil({&p, 1}, std::chrono::steady_clock::now() - 1s), 0);
  ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1);
  EXPECT_EQ(pollUntil({&p, 1}, Deadline::max()), 1);
  EXPECT_NE(p.revents & POLLIN, 0);
}

}  // namespace
}  // namespace qev
