#pragma once

// Pipes and socket pairs, each end a Descriptor from the moment it exists, and the wake pipe
// with which one thread stops another's poll.

#include "common/descriptor.h"
#include "common/error.h"

namespace qev {

// Both ends of a pipe: what is written to `write` comes out of `read`.
struct Pipe {
  Descriptor read, write;
};

// The two ends of a socket pair of packets (SOCK_SEQPACKET) that may carry descriptors: one
// stays here, the other goes to a child process or another thread.
struct SocketPair {
  Descriptor ours, theirs;
};

// Opens a pipe whose ends are closed on exec (and do not block, when `nonBlocking`). Fails
// with what the system answered (no descriptor left).
[[nodiscard]] Outcome openPipe(Pipe& pipe, bool nonBlocking = false);
// Opens a socket pair whose ends are closed on exec.
[[nodiscard]] Outcome openSocketPair(SocketPair& pair);

// Wakes a thread that waits in poll: `wake`, from any thread (also from a signal handler),
// makes `fd` readable until the waiting thread `clear`s it. Wakes that come before the clear
// are one wake; a full pipe already holds one, so a wake never blocks.
class WakePipe {
 public:
  // Opens the pipe.
  [[nodiscard]] Outcome open();
  bool valid() const { return pipe.read.valid(); }

  // The descriptor to poll for reading.
  int fd() const { return pipe.read.get(); }
  void wake() const;
  // Takes every wake so far.
  void clear() const;

 private:
  Pipe pipe;
};

}  // namespace qev
