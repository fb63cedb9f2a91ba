/*
 * Creates pipes and socket pairs with close-on-exec set by the creating call itself, and wraps
 * each end in a Descriptor only once creation succeeded. The wake pipe is built on a non-blocking
 * pipe.
 */
#include "common/pipes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qev {

Outcome openPipe(Pipe& pipe, bool nonBlocking) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) != 0) return systemError(errno);
  pipe.read = Descriptor(ends[0]);
  pipe.write = Descriptor(ends[1]);
  return {};
}

Outcome openSocketPair(SocketPair& pair) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return systemError(errno);
  }
  pair.ours = Descriptor(ends[0]);
  pair.theirs = Descriptor(ends[1]);
  return {};
}

Outcome WakePipe::open() { return openPipe(pipe, true); }

void WakePipe::wake() const {
  char b = 1;
  // The result is ignored: a full pipe (EAGAIN) already holds a wake.
  [[maybe_unused]] ssize_t n = ::write(pipe.write.get(), &b, 1);
}

void WakePipe::clear() const {
  char b[64];
  // Reads until read returns 0 or -1; the pipe does not block, so an emptied pipe ends the loop
  // with EAGAIN.
  while (::read(pipe.read.get(), b, sizeof b) > 0) {
  }
}

}  // namespace qev
