#pragma once

// The lister: qev-host run again as `qev-host list <socket> <parent>`, a small process that
// starts each listing of a SANE backend (host/listing.h) as a child of its own. It is started
// once, before SANE is initialised anywhere in it, and forks a fresh child for each listing,
// so that a listing costs no new program and still runs apart: a backend that hangs or
// crashes while listing holds up or takes down nothing but its listing. The lister stops a
// listing at the limit it was given, reaps each one and tells the host how it ended.
//
// The host starts it before it confines itself (host/confine.h), since a confined host may run
// no program; the lister confines itself as it starts, before it forks a listing.
//
// The host's side is `Lister`, the lister's own `listerMain` (host/lister_main.h); they speak a
// few fixed-size packets of their own over a socket pair (host/lister_packets.h). Each listing
// sends its messages (`added`, `units`) on a socket of its own, which the host makes and hands over
// with the request; it ends when the listing ends. The lister ends with the thread that started it
// (a SIGTERM, which it takes as data), after stopping its listings and removing their configuration
// folders; a listing dies with the lister.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/descriptor.h"
#include "common/spawn.h"

namespace qev {

class Lister {
 public:
  // Starts the lister. None when it cannot be started.
  static std::unique_ptr<Lister> start();
  // Ends the lister and, with it, every listing.
  ~Lister();
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  // The socket on which `ended` reports come; it ends when the lister has gone.
  int socket() const { return channel.get(); }

  // Starts the listing `id` of `backend` (probing the devices of backends whose open is
  // harmless when `probe`), stopped when it has not ended within `limit`. Its messages come
  // on the socket returned; none when the request could not be made.
  Descriptor list(std::uint32_t id, const std::string& backend, bool probe,
                  std::chrono::milliseconds limit);
  // Stops every listing now; each is reported as it ends.
  void stopAll();

  // A listing has ended: its id and its wait status (a signal: it crashed, or was stopped).
  // `noFolder`: it never started, since no folder for its configuration could be made (an
  // errno value; 0 otherwise).
  struct Ended {
    std::uint32_t id = 0;
    int status = 0;
    int noFolder = 0;
  };
  // The next report, once `socket` is readable; none when the lister has gone.
  std::optional<Ended> ended();

 private:
  Lister(Child child, Descriptor channel) : child(std::move(child)), channel(std::move(channel)) {}

  Child child;
  Descriptor channel;
};

}  // namespace qev
