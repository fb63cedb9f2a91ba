#include "host/confine.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "common/descriptor.h"
#include "common/spawn.h"
#include "host/dll_config.h"

extern char** environ;

// Older kernel headers (Debian 12's know ABI 2) lack the newer rights; their values are the
// kernel's UAPI and never change.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif

namespace qev {

namespace {

constexpr std::uint64_t readAccess = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t writeAccess =
    readAccess | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
    LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_SYM |
    LANDLOCK_ACCESS_FS_REFER | LANDLOCK_ACCESS_FS_TRUNCATE;
constexpr std::uint64_t deviceAccess =
    readAccess | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_IOCTL_DEV;
constexpr std::uint64_t runAccess = readAccess | LANDLOCK_ACCESS_FS_EXECUTE;
// The rights a rule on a file (not a folder) may carry.
constexpr std::uint64_t fileAccess = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                     LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                     LANDLOCK_ACCESS_FS_IOCTL_DEV;

// The device nodes of scanners, by the start of their names in /dev: SCSI generic, parallel
// ports, printer ports, video devices (webcams and old camera-like scanners), serial ports.
constexpr std::string_view deviceNames[] = {"sg", "parport", "lp", "video", "ttyS"};

bool absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool startsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

std::vector<std::string> split(const std::string& value, char separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = value.find(separator, at);
    parts.push_back(value.substr(at, end - at));
    if (end == std::string::npos) return parts;
    at = end + 1;
  }
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string currentFolder() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// `list` (folders separated by `separator`) with every relative folder made absolute against
// `cwd`; empty folders stay as they are, since SANE gives a trailing ':' a meaning.
std::string absoluteList(const std::string& list, char separator, const std::string& cwd) {
  std::string result;
  bool first = true;
  for (const auto& part : split(list, separator)) {
    if (!first) result += separator;
    first = false;
    result += part.empty() || absolute(part) || cwd.empty() ? part : cwd + "/" + part;
  }
  return result;
}

// Makes the folders that SANE reads later, once the process is in "/", absolute now.
void settleFolders() {
  const std::string cwd = currentFolder();
  // TMPDIR names one folder: no separator splits it.
  for (auto [name, separator] : {std::pair{"SANE_CONFIG_DIR", ':'},
                                 std::pair{"LD_LIBRARY_PATH", ':'}, std::pair{"TMPDIR", '\0'}}) {
    if (auto value = variable(name)) {
      ::setenv(name, absoluteList(*value, separator, cwd).c_str(), 1);
    }
  }
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string hostFolder() {
  std::string path = executablePath();
  if (path.empty()) return "";
  return path.substr(0, path.rfind('/'));
}

long landlock(long call, auto... arguments) { return ::syscall(call, arguments...); }

// Adds the rule for `rule` to `ruleset`; false where its path does not exist (or the kernel
// refuses it).
bool add(int ruleset, const Rule& rule, int abi) {
  Descriptor at(::open(rule.path.c_str(), O_PATH | O_CLOEXEC));
  struct stat status;
  if (!at.valid() || ::fstat(at.get(), &status) != 0) return false;
  std::uint64_t access = accessOf(rule.right, abi);
  if (!S_ISDIR(status.st_mode)) access &= fileAccess;
  landlock_path_beneath_attr beneath{.allowed_access = access, .parent_fd = at.get()};
  return landlock(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0;
}

const char* nameOf(Right right) {
  switch (right) {
    case Right::read:
      return "read";
    case Right::write:
      return "write";
    case Right::device:
      return "device";
    case Right::run:
      return "run";
  }
  return "?";
}

std::string describe(const Confinement& confinement) {
  std::string text = "qev-host: no_new_privs ";
  text += confinement.noNewPrivs ? "set" : "not set";
  if (confinement.abi == 0) return text + ", no Landlock (the kernel offers none)\n";
  text += ", Landlock ABI " + std::to_string(confinement.abi) + "\n";
  for (const auto& rule : confinement.rules) {
    text += std::string("qev-host: ") + nameOf(rule.right) + " " + rule.path + "\n";
  }
  return text;
}

bool saneDebugging() {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (startsWith(*entry, "SANE_DEBUG_")) return true;
  }
  return false;
}

}  // namespace

std::vector<Rule> ruleSet(const Surroundings& around) {
  std::vector<Rule> rules;
  auto rule = [&](const std::string& path, Right right) {
    if (!absolute(path)) return;
    Rule r{path, right};
    if (std::find(rules.begin(), rules.end(), r) == rules.end()) rules.push_back(std::move(r));
  };
  auto names = [&](const std::string& folder) {
    return around.names ? around.names(folder) : std::vector<std::string>();
  };
  // The system's own trees: libraries, backends and their data, configuration, firmware,
  // device and bus information, name resolution (whose /etc/resolv.conf may lead to
  // systemd's folder).
  rule("/usr", Right::read);
  for (const auto& name : names("/")) {
    if (startsWith(name, "lib")) rule("/" + name, Right::read);
  }
  for (const char* path :
       {"/opt", "/etc", "/var/lib", "/sys", "/proc", "/run/udev", "/run/systemd/resolve", "/dev"}) {
    rule(path, Right::read);
  }
  // The folders the user named for SANE and its backends' libraries, and the host's own.
  if (around.configDir) {
    for (const auto& folder : configFolders(around.configDir)) rule(folder, Right::read);
  }
  if (around.libraryPath) {
    for (const auto& folder : split(*around.libraryPath, ':')) rule(folder, Right::read);
  }
  rule(around.hostFolder, Right::read);
  // The backends' own folders in the home folder: calibration caches.
  if (around.home && absolute(*around.home) && *around.home != "/") {
    rule(*around.home + "/.sane", Right::write);
    rule(*around.home + "/.artec_eplus48u", Right::read);
  }
  // Temporary files, and lock files of devices.
  rule("/tmp", Right::write);
  if (around.tmpdir) rule(*around.tmpdir, Right::write);
  rule("/var/lock", Right::write);
  // Device nodes: USB through libusb, and the older kinds by their names now.
  rule("/dev/bus/usb", Right::device);
  for (const auto& name : names("/dev")) {
    for (auto start : deviceNames) {
      if (startsWith(name, start)) rule("/dev/" + name, Right::device);
    }
  }
  rule("/dev/port", Right::device);
  rule("/dev/null", Right::device);
  // The one backend family that runs helpers of its own: epkowa's.
  for (const auto& name : names("/usr")) {
    if (startsWith(name, "lib")) rule("/usr/" + name + "/iscan", Right::run);
  }
  return rules;
}

std::uint64_t handledBy(int abi) {
  if (abi < 1) return 0;
  std::uint64_t handled = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1: bits 0 to 12
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) handled |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return handled;
}

std::uint64_t accessOf(Right right, int abi) {
  std::uint64_t access = 0;
  switch (right) {
    case Right::read:
      access = readAccess;
      break;
    case Right::write:
      access = writeAccess;
      break;
    case Right::device:
      access = deviceAccess;
      break;
    case Right::run:
      access = runAccess;
      break;
  }
  return access & handledBy(abi);
}

int landlockAbi() {
  long abi = landlock(SYS_landlock_create_ruleset, static_cast<void*>(nullptr), 0,
                      LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

Confinement confine(const std::vector<std::string>& alsoRead) {
  settleFolders();
  Confinement done;
  Surroundings around{.home = variable("HOME"),
                      .tmpdir = variable("TMPDIR"),
                      .configDir = variable("SANE_CONFIG_DIR"),
                      .libraryPath = variable("LD_LIBRARY_PATH"),
                      .hostFolder = hostFolder(),
                      .names = namesIn};
  // Several backends write their calibrations into ~/.sane without making it first.
  if (around.home && absolute(*around.home) && *around.home != "/")
    ::mkdir((*around.home + "/.sane").c_str(), 0700);
  [[maybe_unused]] int moved = ::chdir("/");
  done.noNewPrivs = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  const int abi = landlockAbi();
  if (abi == 0) return done;
  // Only the rights of file systems: the network stays as it is.
  landlock_ruleset_attr attributes{.handled_access_fs = handledBy(abi)};
  Descriptor ruleset(
      static_cast<int>(landlock(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
  if (!ruleset.valid()) return done;
  auto rules = ruleSet(around);
  for (const auto& path : alsoRead) rules.push_back({path, Right::read});
  for (const auto& rule : rules) {
    if (add(ruleset.get(), rule, abi)) done.rules.push_back(rule);
  }
  if (landlock(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) return done;
  done.abi = abi;
  return done;
}

void report(const Confinement& confinement) {
  if (!saneDebugging()) return;
  std::string text = describe(confinement);
  (void)writeAll(STDERR_FILENO, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

}  // namespace qev
