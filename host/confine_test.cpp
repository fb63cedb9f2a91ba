/*
 * Checks the building of the Landlock rules as plain functions, with no kernel involved: ruleSet
 * gets a Surroundings whose names function reads a fixed table of folders, so every expected rule
 * follows from the test's own inputs. One test compares a full environment's rules, in order, with
 * an exact list, then checks that the home's contents, other homes, removable media and the root
 * fall under no rule. A table of cases shows which rules drop out when variables are unset or
 * relative, or when HOME is "/". The last test checks handledBy's mask for each ABI and that
 * accessOf grants nothing outside it.
 */
#include "host/confine.h"

#include <gtest/gtest.h>
#include <linux/landlock.h>

#include <algorithm>
#include <map>

namespace qev {
namespace {

// A machine whose folders hold these names.
std::vector<std::string> names(const std::string& folder) {
  // "/dev" also holds sda and shm, which start with none of the device prefixes, and "/" holds
  // media and root, which do not start with "lib", so none of them may earn a rule.
  static const std::map<std::string, std::vector<std::string>> machine = {
      {"/", {"bin", "etc", "home", "lib", "lib64", "media", "root", "usr"}},
      {"/dev", {"bus", "lp0", "null", "parport0", "sda", "sg0", "sg1", "shm", "ttyS0", "video0"}},
      {"/usr", {"bin", "lib", "lib64", "share"}},
  };
  auto it = machine.find(folder);
  // Any other folder lists nothing, as namesIn does for a folder it cannot open.
  return it != machine.end() ? it->second : std::vector<std::string>();
}

bool has(const std::vector<Rule>& rules, const std::string& path, Right right) {
  return std::find(rules.begin(), rules.end(), Rule{path, right}) != rules.end();
}

// A rule covers a path when it names the path or a folder above it; the added "/" keeps "/usr"
// from covering "/usrx".
bool covers(const std::vector<Rule>& rules, const std::string& path) {
  return std::any_of(rules.begin(), rules.end(), [&](const Rule& r) {
    return path == r.path || path.starts_with(r.path + "/");
  });
}

TEST(RuleSet, GrantsWhatDriversTouchAndNothingOfTheHome) {
  // The trailing ':' in configDir brings in the system folder, and the empty entry in libraryPath
  // is dropped, since rule() ignores paths that are not absolute.
  auto rules = ruleSet({.home = "/home/ann",
                        .tmpdir = "/home/ann/tmp",
                        .configDir = "/work/qev/tests/sane/test:",
                        .libraryPath = "/work/qev/build/sane::/opt/lib",
                        .hostFolder = "/work/qev/build",
                        .names = names});
  const std::vector<Rule> expected = {
      {"/usr", Right::read},
      {"/lib", Right::read},
      {"/lib64", Right::read},
      {"/opt", Right::read},
      {"/etc", Right::read},
      {"/var/lib", Right::read},
      {"/sys", Right::read},
      {"/proc", Right::read},
      {"/run/udev", Right::read},
      {"/run/systemd/resolve", Right::read},
      {"/dev", Right::read},
      // SANE_CONFIG_DIR, with the system folder its trailing ':' adds (and no ".").
      {"/work/qev/tests/sane/test", Right::read},
      {"/etc/sane.d", Right::read},
      // LD_LIBRARY_PATH, without its empty entry.
      {"/work/qev/build/sane", Right::read},
      {"/opt/lib", Right::read},
      {"/work/qev/build", Right::read},
      {"/home/ann/.sane", Right::write},
      {"/home/ann/.artec_eplus48u", Right::read},
      {"/tmp", Right::write},
      {"/home/ann/tmp", Right::write},
      {"/var/lock", Right::write},
      {"/dev/bus/usb", Right::device},
      {"/dev/lp0", Right::device},
      {"/dev/parport0", Right::device},
      {"/dev/sg0", Right::device},
      {"/dev/sg1", Right::device},
      {"/dev/ttyS0", Right::device},
      {"/dev/video0", Right::device},
      {"/dev/port", Right::device},
      {"/dev/null", Right::device},
      {"/usr/lib/iscan", Right::run},
      {"/usr/lib64/iscan", Right::run},
  };
  // Comparing whole vectors checks the order and that each rule appears once.
  EXPECT_EQ(rules, expected);
  for (const char* never : {"/home/ann/.ssh/id_ed25519", "/home/ann/Documents", "/home/bob",
                            "/root", "/media/stick", "/mnt", "/run/media/ann", "/"}) {
    // "/" is listed because a rule on the root would cover every other path.
    EXPECT_FALSE(covers(rules, never)) << never;
  }
  // Nothing is written outside the temporary folders, ~/.sane and the lock folder; nothing
  // but epkowa's helpers runs; /dev/sda and /dev/shm stay read-only.
  for (const auto& rule : rules) {
    if (rule.right == Right::run) {
      EXPECT_TRUE(rule.path.ends_with("/iscan")) << rule.path;
    }
    EXPECT_NE(rule.path, "/dev/sda");
    EXPECT_NE(rule.path, "/dev/shm");
  }
}

// A HOME of "/" would give "//.sane"; ruleSet skips both home rules for it.
TEST(RuleSet, LeavesOutWhatTheEnvironmentDoesNotName) {
  struct Case {
    const char* name;
    Surroundings around;
    std::vector<std::string> absent;  // paths no rule may have
    std::vector<Rule> present;
  } cases[] = {
      {"nothing set", {.hostFolder = "/usr/libexec/qev"}, {"/.sane"}, {{"/tmp", Right::write}}},
      {"SANE_CONFIG_DIR without a trailing ':' adds no system folder",
       {.configDir = "/srv/sane"},
       {"/etc/sane.d"},
       {{"/srv/sane", Right::read}}},
      {"relative folders (made absolute before) and a relative HOME count for nothing",
       {.home = "home", .tmpdir = "tmp", .configDir = "conf", .libraryPath = "lib"},
       {"home/.sane", "tmp", "conf", "lib"},
       {}},
      {"HOME at the root gives no /.sane", {.home = "/"}, {"//.sane", "/.sane"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rules = ruleSet(c.around);
    for (const auto& path : c.absent) {
      // Absence is checked by path alone, whatever the right.
      EXPECT_FALSE(std::any_of(rules.begin(), rules.end(), [&](const Rule& r) {
        return r.path == path;
      })) << path;
    }
    for (const auto& rule : c.present) EXPECT_TRUE(has(rules, rule.path, rule.right)) << rule.path;
  }
}

TEST(RuleSet, RightsAreTrimmedToTheKernelsAbi) {
  // These are the bit values confine.cpp defines when the headers lack them.
  constexpr std::uint64_t truncate = 1ULL << 14, ioctlDev = 1ULL << 15;
  struct Case {
    int abi;
    std::uint64_t handled;
  } cases[] = {
      {0, 0},
      {1, (1ULL << 13) - 1},
      {2, (1ULL << 14) - 1},
      {3, (1ULL << 15) - 1},
      {4, (1ULL << 15) - 1},
      {5, (1ULL << 16) - 1},
      {7, (1ULL << 16) - 1},
  };
  // ABI 1 handles bits 0 to 12; ABI 2, 3 and 5 each add the next bit, while ABI 4 and 7 add none
  // past those.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.abi);
    EXPECT_EQ(handledBy(c.abi), c.handled);
    for (Right right : {Right::read, Right::write, Right::device, Right::run}) {
      EXPECT_EQ(accessOf(right, c.abi) & ~c.handled, 0u);
    }
  }
  const std::uint64_t read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  EXPECT_EQ(accessOf(Right::read, 7), read);
  EXPECT_EQ(accessOf(Right::run, 7), read | LANDLOCK_ACCESS_FS_EXECUTE);
  EXPECT_EQ(accessOf(Right::device, 7), read | LANDLOCK_ACCESS_FS_WRITE_FILE | ioctlDev);
  // ABI 4 does not handle IOCTL_DEV, so device rights lose it there.
  EXPECT_EQ(accessOf(Right::device, 4), read | LANDLOCK_ACCESS_FS_WRITE_FILE);
  EXPECT_TRUE(accessOf(Right::write, 7) & truncate);
  // TRUNCATE arrives only at ABI 3, while REFER is already there at ABI 2.
  EXPECT_FALSE(accessOf(Right::write, 2) & truncate);
  EXPECT_TRUE(accessOf(Right::write, 2) & LANDLOCK_ACCESS_FS_REFER);
  // Write rights never run programs or make character devices.
  EXPECT_FALSE(accessOf(Right::write, 7) & LANDLOCK_ACCESS_FS_EXECUTE);
  EXPECT_FALSE(accessOf(Right::write, 7) & LANDLOCK_ACCESS_FS_MAKE_CHAR);
}

}  // namespace
}  // namespace qev
