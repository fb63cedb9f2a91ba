#pragma once

// What the host's client of the lister (host/lister.h) and the lister (host/lister_main.h)
// say to each other: a few fixed-size packets over their socket pair.

#include <sys/types.h>

#include <cstdint>

#include "common/descriptor.h"
#include "common/wire.h"

namespace qev {

// The descriptor under which the lister finds its socket.
inline constexpr int listerSocket = 3;

// The host's request: start a listing (its socket rides along), or stop them all.
struct ListerRequest {
  enum Op : std::uint8_t { list, stopAll };
  Op op = list;
  bool probe = false;
  std::uint32_t id = 0;
  std::uint32_t limitMs = 0;
  char backend[256] = {};  // ends with a zero byte
};

// The lister's report: a listing has ended, or could not start for want of a folder for its
// configuration (`error`, an errno value).
struct ListerReport {
  std::uint32_t id = 0;
  int status = 0;
  int error = 0;
};

// Sends `packet` whole, with `fd` passed along when it is not -1.
template <typename Packet>
bool sendPacket(int socket, const Packet& packet, int fd = -1) {
  return wire::sendBytes(socket, {reinterpret_cast<const unsigned char*>(&packet), sizeof packet},
                         fd);
}

// Receives one packet of exactly the size of `packet`, with at most one descriptor (into
// `fd`, owned by the caller). False at the end of the stream, or on a packet of another size or
// with more descriptors.
template <typename Packet>
bool receivePacket(int socket, Packet& packet, Descriptor* fd = nullptr) {
  auto got = wire::receiveBytes(socket, {reinterpret_cast<unsigned char*>(&packet), sizeof packet});
  if (got.size != static_cast<ssize_t>(sizeof packet) || got.truncated || got.fds.size() > 1) {
    return false;
  }
  if (fd != nullptr && !got.fds.empty()) *fd = std::move(got.fds.front());
  return true;
}

}  // namespace qev
