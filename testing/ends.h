#pragma once

// The descriptors that tests of the driver host's link and routing play qev with: the two
// ends of a socket pair as qev and its host have them, and a pipe that stands in for a page
// file. Only tests include this header.

#include <unistd.h>

#include <string>

#include "common/descriptor.h"
#include "common/pipes.h"
#include "gtest/gtest.h"

namespace qevtest {

// The two ends of a socket pair as qev and its host have it.
struct Ends {
  qev::Descriptor host, qev;
};

inline Ends makeEnds() {
  qev::SocketPair pair;
  EXPECT_TRUE(qev::openSocketPair(pair).ok());
  return {std::move(pair.ours), std::move(pair.theirs)};
}

// A pipe whose write end travels to the link as a page file would; what is written into the
// file the link hands out arrives at `read`.
inline qev::Pipe makePipe() {
  qev::Pipe pipe;
  EXPECT_TRUE(qev::openPipe(pipe).ok());
  return pipe;
}

// Everything written to the pipe until its last write end closes.
inline std::string drain(const qev::Descriptor& read) {
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = ::read(read.get(), buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace qevtest
