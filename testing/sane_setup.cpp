/*
 * Prepares SANE configuration folders for tests and starts saned beside them. SaneConfig writes a
 * test.conf edited from the source tree's copy and a dll.conf naming the backends, while
 * FaultConfig points SANE at the fault backend alone. Saned adds its access list to a SaneConfig's
 * folder, starts saned in a process group of its own with that folder's environment, and stops it
 * again when its port does not answer. privateNetwork and listening serve tests that need a
 * network to themselves or a server that is up.
 */
#include "testing/sane_setup.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/descriptor.h"

namespace qevtest {

SaneConfig::SaneConfig(const std::map<std::string, std::string>& changes,
                       const std::vector<std::string>& backends) {
  std::ifstream in(std::string(QEV_SOURCE_DIR) + "/tests/sane/test/test.conf");
  std::ostringstream conf;
  std::string line;
  while (std::getline(in, line)) {
    // The key is the text before the first space, or the whole line when it has none; with changes
    // {{"k", "v"}} a line "k 1" is written as "k v", and every other line is copied as it is.
    std::string key = line.substr(0, line.find(' '));
    auto change = changes.find(key);
    conf << (change == changes.end() ? line : key + " " + change->second) << "\n";
  }
  write("test.conf", conf.str());
  std::string dll;
  for (const auto& b : backends) dll += b + "\n";
  write("dll.conf", dll);
}

void SaneConfig::write(const std::string& name, const std::string& text) const {
  std::ofstream(dir / name) << text;
}

bool privateNetwork() {
  // Fails without the right to make namespaces; in a new network namespace the loopback interface
  // starts down, so it is brought up below.
  if (unshare(CLONE_NEWNET) != 0) return false;
  qev::Descriptor s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return false;
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  // The current flags are read first so that setting IFF_UP keeps the others.
  bool up = ioctl(s.get(), SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  return up && ioctl(s.get(), SIOCSIFFLAGS, &request) == 0;
}

FaultConfig::FaultConfig(const std::string& conf) {
  std::ofstream(dir / "dll.conf") << "fault\n";
  std::ofstream(dir / "fault.conf") << conf;
}

std::map<std::string, std::string> FaultConfig::env() const {
  return {{"SANE_CONFIG_DIR", dir.path()}, {"LD_LIBRARY_PATH", QEV_FAULT_BACKEND_DIR}};
}

bool listening(int port, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // A fresh socket is made for each try, and tries come every 20 ms until `seconds` have passed.
  while (std::chrono::steady_clock::now() < deadline) {
    qev::Descriptor s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Saned::Saned(const SaneConfig& config, const std::map<std::string, std::string>& env) {
  config.write("saned.conf", "127.0.0.1\n");
  auto all = config.env();
  // insert does not replace, so where a key is in both, the config's own value wins over `env`.
  all.insert(env.begin(), env.end());
  // Killing the group ends saned and the children it forked for connections.
  server.start({.args = {"saned", "-l", "-e", "-d", "0", "-b", "127.0.0.1"},
                .env = all,
                .err = {.path = "/dev/null"},
                .group = true});
  // A saned whose port 6566 does not accept a connection within 5 seconds is stopped.
  if (running() && !listening(6566, 5)) stop();
}

std::vector<std::string> pageFiles(const Run& run) {
  std::vector<std::string> files;
  for (const auto& e : run.events) {
    if (e.value("event", "") == "page") files.push_back(e.value("file", ""));
  }
  return files;
}

}  // namespace qevtest
