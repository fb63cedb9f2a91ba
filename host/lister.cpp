/*
 * Runs the host's side of the lister process. start launches this same executable again with the
 * lister's mode word, the number its socket will have and the host's pid, and places the other end
 * of a socket pair at that number. list sends a fixed-size request with one end of a fresh socket
 * pair riding along. ended reads the lister's reports, and the destructor sends SIGTERM and waits
 * for the lister to end.
 */
#include "host/lister.h"

#include <signal.h>

#include <cstring>

#include "common/pipes.h"
#include "host/lister_main.h"
#include "host/lister_packets.h"

namespace qev {

std::unique_ptr<Lister> Lister::start() {
  // Looked up once per process and kept, so every later start uses the same path.
  static const std::string program = executablePath();
  SocketPair pair;
  if (program.empty() || !openSocketPair(pair).ok()) return nullptr;
  std::string fd = std::to_string(listerSocket);
  std::string parent = std::to_string(::getpid());
  std::string mode(listerMode), path = program;
  char* argv[] = {path.data(), mode.data(), fd.data(), parent.data(), nullptr};

  // The standard streams are the host's own: nowhere, unless SANE's diagnostics were asked
  // for. Nothing else of the host's reaches the backends.
  Child child;
  if (!spawnChild(child, program, argv, {.socket = pair.theirs.get(), .at = listerSocket}).ok()) {
    return nullptr;
  }
  return std::unique_ptr<Lister>(new Lister(std::move(child), std::move(pair.ours)));
}

Lister::~Lister() {
  // It stops its listings and removes their folders first.
  child.signal(SIGTERM);
  child.wait();
}

Descriptor Lister::list(std::uint32_t id, const std::string& backend, bool probe,
                        std::chrono::milliseconds limit) {
  ListerRequest request{.op = ListerRequest::list,
                        .probe = probe,
                        .id = id,
                        .limitMs = static_cast<std::uint32_t>(limit.count())};
  // The name must leave at least one zero byte in the zero-filled field: 255 bytes at most, and an
  // empty name is refused.
  if (backend.empty() || backend.size() >= sizeof request.backend) return {};
  std::memcpy(request.backend, backend.data(), backend.size());
  SocketPair pair;
  if (!openSocketPair(pair).ok()) return {};
  if (!sendPacket(channel.get(), request, pair.theirs.get())) return {};
  // The listing writes on the end that went with the request; the host reads on this one.
  return std::move(pair.ours);
}

void Lister::stopAll() { sendPacket(channel.get(), ListerRequest{.op = ListerRequest::stopAll}); }

std::optional<Lister::Ended> Lister::ended() {
  ListerReport report;
  if (!receivePacket(channel.get(), report)) return std::nullopt;
  return Ended{.id = report.id, .status = report.status, .noFolder = report.error};
}

}  // namespace qev
