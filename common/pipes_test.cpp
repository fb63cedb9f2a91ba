#include "common/pipes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qev {
namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

bool closedOnExec(const Descriptor& fd) { return (::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC) != 0; }

TEST(Pipes, EveryEndIsClosedOnExec) {
  Pipe pipe;
  SocketPair pair;
  ASSERT_TRUE(openPipe(pipe).ok());
  ASSERT_TRUE(openSocketPair(pair).ok());
  for (const Descriptor* end : {&pipe.read, &pipe.write, &pair.ours, &pair.theirs}) {
    EXPECT_TRUE(closedOnExec(*end));
  }
  // A socket pair carries packets whole.
  ASSERT_EQ(::send(pair.ours.get(), "abc", 3, 0), 3);
  char buffer[8];
  EXPECT_EQ(::recv(pair.theirs.get(), buffer, sizeof buffer, 0), 3);
}

TEST(WakePipe, WakesUntilClearedAndNeverBlocks) {
  WakePipe wakes;
  ASSERT_TRUE(wakes.open().ok());
  EXPECT_FALSE(readable(wakes.fd()));
  wakes.wake();
  wakes.wake();
  EXPECT_TRUE(readable(wakes.fd()));
  wakes.clear();
  EXPECT_FALSE(readable(wakes.fd()));
  // More wakes than the pipe holds: the rest are the same wake, and one clear takes them all.
  for (int i = 0; i < 100000; ++i) wakes.wake();
  EXPECT_TRUE(readable(wakes.fd()));
  wakes.clear();
  EXPECT_FALSE(readable(wakes.fd()));
}

}  // namespace
}  // namespace qev
