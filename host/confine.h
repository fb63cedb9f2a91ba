#pragma once

// The confinement of the driver host, its lister and the listings: what a driver taken over
// by its device (a parser bug fed by a hostile scanner, or anything on the network that
// announces itself as one) can still reach. Each process confines itself once it has started
// what it must start itself, before any backend code runs in it:
// - the folders SANE and libsane's dll read from SANE_CONFIG_DIR and LD_LIBRARY_PATH (and
//   TMPDIR) are made absolute, and the process moves to "/": SANE reads its configuration
//   from the current folder first, and some backends drop debug files there;
// - no_new_privs: nothing it runs gains privileges (set-user-ID programs);
// - a Landlock rule set at the highest ABI the kernel offers: the system's own trees and the
//   folders the user named for SANE may be read, ~/.sane, the temporary folders, the lock
//   folder and the scanners' device nodes written, and nothing run but epkowa's helpers.
//   The rest of the home folder, other homes, /root and removable media are out of reach.
//   Page files need no rule: the host writes them through descriptors qev hands it, which a
//   rule set made later does not touch. The network stays open (network backends connect
//   to any port, and some bind UDP).
// Where the kernel has no Landlock, the process runs without it, as it would anyway.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qev {

// What a rule lets a process do beneath its path.
enum class Right {
  read,    // read files and list folders
  write,   // that, and make, write, rename and remove files and folders
  device,  // read, write and control device nodes
  run,     // read, and execute programs
};

struct Rule {
  std::string path;
  Right right;
  bool operator==(const Rule&) const = default;
};

// What the rule set is built from: the environment (absolute paths only count) and what
// this machine holds.
struct Surroundings {
  std::optional<std::string> home, tmpdir, configDir, libraryPath;
  std::string hostFolder;  // the folder of the host's own program
  // The names in a folder ("/", "/dev", "/usr"), for the rules that match names.
  std::function<std::vector<std::string>(const std::string& folder)> names;
};

// The rules for `around`, in order, each once; paths that do not exist are kept (applying
// skips them).
std::vector<Rule> ruleSet(const Surroundings& around);

// Landlock's file-system access bits that a rule of `right` grants, trimmed to those that
// `abi` knows; and every bit that `abi` knows (what a rule set of that ABI handles).
std::uint64_t accessOf(Right right, int abi);
std::uint64_t handledBy(int abi);

// The Landlock ABI this kernel offers; 0 where it has none (too old, or disabled).
int landlockAbi();

// How a confinement went: the ABI of the rule set applied (0: none), and its rules that
// took (those whose path exists).
struct Confinement {
  bool noNewPrivs = false;
  int abi = 0;
  std::vector<Rule> rules;
};

// Confines this process as above, from its own environment and program, letting it also
// read `alsoRead` (the sanitizer build's suppressions, read at the end). Never fails: what
// the kernel does not offer is left out.
Confinement confine(const std::vector<std::string>& alsoRead = {});

// Tells a user who asked SANE for diagnostics (a SANE_DEBUG_<backend> variable, which passes
// the host's standard error through to qev's) how this process is confined: a line with
// no_new_privs and the Landlock ABI, then one for each rule. Says nothing otherwise.
void report(const Confinement& confinement);

}  // namespace qev
