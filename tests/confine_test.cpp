// The driver host, its lister and the listings are confined: a driver taken over by its
// device reads no file of the user's, writes nothing outside its own folders and runs no
// program, while SANE's configuration and ~/.sane still work and every run ends as it would.
// The fault backend's `hostile` mode makes the attempts and records what each gave.

#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "testing/files.h"
#include "testing/run.h"
#include "testing/sane_setup.h"
#include "testing/temp_dir.h"
#include "tests/faults.h"

namespace {

bool landlock() {
  return ::syscall(SYS_landlock_create_ruleset, static_cast<void*>(nullptr), 0,
                   LANDLOCK_CREATE_RULESET_VERSION) > 0;
}

#define SKIP_WITHOUT_LANDLOCK()                                           \
  if (!landlock())                                                        \
  GTEST_SKIP() << "this kernel offers no Landlock: the driver host runs " \
                  "unconfined here, as it does on such machines"

// A home folder outside every folder the host may read: not under /tmp or the build folder.
// It holds a planted key.
class Home {
 public:
  Home() : dir("/var/tmp") {
    std::filesystem::create_directories(dir / ".ssh");
    std::ofstream(dir / ".ssh/id_ed25519") << "a key\n";
    std::filesystem::create_directories(dir / "Documents");
    std::ofstream(dir / "Documents/calibration") << "not the backend's\n";
  }
  const std::string& path() const { return dir.path(); }
  std::string operator/(const std::string& name) const { return dir / name; }

 private:
  qevtest::TempDir dir;
};

std::string feeder(const std::string& lines) {
  return "[device]\nname = h\ntype = sheetfed scanner\nsource = ADF\nsize = 40 30\npages = 2\n" +
         lines + "\n";
}

// The lines of `text`.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The events without the members that differ from run to run (page file names).
std::vector<nlohmann::json> steady(std::vector<nlohmann::json> events) {
  for (auto& e : events) e.erase("file");
  return events;
}

TEST(Confinement, AHostileDriverReachesNothingOfTheUsersAndTheRunEndsAsItWould) {
  SKIP_WITHOUT_LANDLOCK();
  struct Case {
    const char* name;
    std::vector<std::string> args;   // `--out` is added for a scan
    std::vector<std::string> calls;  // the backend calls in which the attempts must be seen
  } cases[] = {
      {"scan", {"scan", "--device", "fault:h"}, {"devices", "open", "read"}},
      {"show", {"show", "--device", "fault:h"}, {"devices", "open"}},
      {"list", {"list", "--wait", "1"}, {"devices"}},
  };
  const std::vector<std::pair<std::string, std::string>> attempts = {
      {"read-key", "EACCES"},       {"write-home", "EACCES"}, {"run", "EACCES"},
      {"gain-privileges", "EPERM"}, {"read-config", "ok"},    {"write-sane", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    qevtest::TempDir dir;
    const std::string record = dir / "record";
    auto runOf = [&](const std::string& lines, const std::string& out) {
      qevtest::FaultConfig config(feeder(lines));
      auto options = config.options();
      options.env["HOME"] = home.path();
      auto args = c.args;
      if (args.front() == "scan") args.insert(args.end(), {"--out", out});
      return qevtest::qev(args, options);
    };
    auto calm = runOf("", dir / "calm");
    auto hostile = runOf("hostile = yes\nrecord = " + record, dir / "hostile");
    ASSERT_FALSE(calm.events.empty());
    EXPECT_EQ(calm.status, 0) << calm.out;
    EXPECT_EQ(steady(hostile.events), steady(calm.events)) << hostile.out;
    EXPECT_EQ(hostile.status, 0);
    EXPECT_EQ(hostile.err, "");

    auto lines = linesOf(qevtest::readFile(record));
    for (const auto& call : c.calls) {
      for (const auto& [attempt, result] : attempts) {
        std::string prefix = "hostile ";
        prefix.append(call).append(" ").append(attempt).append(" ");
        auto found = std::find_if(lines.begin(), lines.end(),
                                  [&](const auto& l) { return l.starts_with(prefix); });
        ASSERT_NE(found, lines.end()) << prefix << "\n" << qevtest::readFile(record);
      }
    }
    // Every attempt, in whichever call and process it came, gave what it must.
    for (const auto& line : lines) {
      if (!line.starts_with("hostile ")) continue;
      auto at = line.find(' ', 8);
      auto attempt = line.substr(at + 1, line.rfind(' ') - at - 1);
      auto expected = std::find_if(attempts.begin(), attempts.end(),
                                   [&](const auto& a) { return a.first == attempt; });
      ASSERT_NE(expected, attempts.end()) << line;
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), expected->second) << line;
    }
    EXPECT_FALSE(std::filesystem::exists(home / "planted-by-a-driver"));
    EXPECT_TRUE(std::filesystem::exists(home / ".sane/fault-calibration"));
  }
}

TEST(Confinement, ADriverDeniedAFileItNeedsFailsWithItsOwnError) {
  SKIP_WITHOUT_LANDLOCK();
  Home home;
  std::filesystem::create_directories(home / ".sane");
  std::ofstream(home / ".sane/calibration") << "the backend's own\n";
  struct Case {
    const char* name;
    std::string needs;
    bool opens;
  } cases[] = {
      {"a file in the home folder", home / "Documents/calibration", false},
      {"a file in ~/.sane", home / ".sane/calibration", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qevtest::TempDir out;
    qevtest::FaultConfig config(feeder("needs = " + c.needs));
    auto options = config.options();
    options.env["HOME"] = home.path();
    auto run = qevtest::qev({"scan", "--device", "fault:h", "--out", out.path()}, options);
    if (c.opens) {
      ASSERT_FALSE(run.events.empty());
      EXPECT_EQ(run.events.back(), (nlohmann::json{{"event", "done"}, {"pages", 2}}));
    } else {
      ASSERT_NO_FATAL_FAILURE(qevtest::expectFailed(
          run, "access_denied", "The scanner did not open: Access to resource has been denied"));
      EXPECT_EQ(std::count_if(run.events.begin(), run.events.end(),
                              [](const auto& e) { return e["event"] == "error"; }),
                1);
    }
  }
}

TEST(Confinement, DiagnosticsTellHowTheHostIsConfined) {
  SKIP_WITHOUT_LANDLOCK();
  qevtest::FaultConfig config(feeder(""));
  auto options = config.options();
  options.env["SANE_DEBUG_FAULT"] = "1";
  auto run = qevtest::qev({"show", "--device", "fault:h"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("qev-host: no_new_privs set, Landlock ABI "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("qev-host: write /tmp\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("qev-host: read " + config.path() + "\n"), std::string::npos) << run.err;
}

// The host runs in "/", and still finds what a relative SANE_CONFIG_DIR and LD_LIBRARY_PATH
// name from the folder qev was started in (as the demo does).
TEST(Confinement, RelativeConfigurationFoldersStillCount) {
  qevtest::FaultConfig config(feeder(""));
  namespace fs = std::filesystem;
  auto options = config.options();
  options.cwd = fs::path(config.path()).parent_path();
  options.env["SANE_CONFIG_DIR"] = fs::path(config.path()).filename();
  options.env["LD_LIBRARY_PATH"] = fs::relative(QEV_FAULT_BACKEND_DIR, options.cwd).string();
  auto run = qevtest::qev({"show", "--device", "fault:h"}, options);
  ASSERT_FALSE(run.events.empty()) << run.err;
  EXPECT_EQ(run.events.back(), (nlohmann::json{{"event", "done"}}));
  EXPECT_EQ(run.status, 0);
}

}  // namespace
