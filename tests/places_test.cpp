// Runs started and writing where users really start and write: with closed standard streams,
// a TMPDIR that has gone, folder names that are not UTF-8, USB sticks through FUSE (FAT,
// with and without owners), a folder shared by two users, a terminal that closes, a run
// killed mid-page, and a stop that comes before qev has even started.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/descriptor.h"
#include "testing/files.h"
#include "testing/jpeg.h"
#include "testing/run.h"
#include "testing/sane_setup.h"
#include "testing/spawn.h"
#include "testing/temp_dir.h"
#include "tests/faults.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qevtest::names;
using qevtest::SaneConfig;

const nlohmann::json cancelled = {{"event", "error"},
                                  {"code", "cancelled"},
                                  {"message", "The scan stopped: Operation was canceled"}};

constexpr uid_t nobody = 65534;

// Runs a helper program to its end, its output discarded: its exit status.
int runProgram(const std::vector<std::string>& args) {
  qevtest::Spawned program(
      {.args = args, .out = {.path = "/dev/null"}, .err = {.path = "/dev/null"}});
  return program.wait(30s).code;
}

// SANE's test backend, reading each page slowly enough to be caught mid-page.
const std::map<std::string, std::string> slowly = {{"read-delay", "true"},
                                                   {"read-delay-duration", "20000"}};

// The run ended with `done` after `pages` pages, each whole under its page name in `out`.
void expectLanded(const qevtest::Run& run, const std::string& out, std::size_t pages) {
  EXPECT_EQ(run.status, 0) << run.out;
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back(), (nlohmann::json{{"event", "done"}, {"pages", pages}}));
  auto files = qevtest::pageFiles(run);
  ASSERT_EQ(files.size(), pages) << run.out;
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(out));
    EXPECT_TRUE(fs::path(file).filename().string().starts_with("QEV_"));
    EXPECT_TRUE(file.ends_with(".jpg"));
    EXPECT_TRUE(qevtest::wholeJpeg(file));
  }
}

// Sleeps until the wall clock enters the next second, so that a run started afterwards has
// a later run stamp, and so page names of its own, than every run that has ended before.
void nextSecond() {
  const timespec next{.tv_sec = std::time(nullptr) + 1, .tv_nsec = 0};
  while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &next, nullptr) == EINTR) {
  }
}

TEST(Places, ClosedStandardStreamsStillGiveWholePages) {
  SaneConfig config;
  // qev with its standard input, output and error closed, as a service manager may start it.
  const std::vector<std::string> closed = {"sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::size_t pages;
  } cases[] = {
      {"scan", {"scan", "--device", "test:0", "--source", "flatbed"}, 1},
      {"simulate", {"simulate", "--pages", "2"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qevtest::TempDir out;
    auto args = c.args;
    args.insert(args.end(), {"--out", out.path()});
    auto options = config.options();
    options.through = closed;
    auto run = qevtest::qev(args, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    auto pages = qevtest::pagesIn(out.path());
    ASSERT_EQ(pages.size(), c.pages);
    for (const auto& page : pages) EXPECT_TRUE(qevtest::wholeJpeg(out / page)) << page;
    EXPECT_TRUE(names(out / ".qev-incoming").empty());
  }
}

TEST(Places, ATmpdirThatIsGoneChangesNothing) {
  SaneConfig config;
  qevtest::TempDir dir;
  auto options = config.options();
  options.env["TMPDIR"] = dir / "gone";

  auto list = qevtest::qev({"list", "--wait", "3"}, options);
  EXPECT_EQ(list.status, 0);
  bool found = false;
  for (const auto& event : list.events) found = found || event.value("id", "") == "test:0";
  EXPECT_TRUE(found) << list.out;

  auto show = qevtest::qev({"show", "--device", "test:0"}, options);
  EXPECT_EQ(show.status, 0) << show.out;
  ASSERT_FALSE(show.events.empty());
  EXPECT_EQ(show.events.back(), (nlohmann::json{{"event", "done"}}));

  auto scan = qevtest::qev(
      {"scan", "--device", "test:0", "--out", dir / "out", "--source", "flatbed"}, options);
  expectLanded(scan, dir / "out", 1);
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

// With TMPDIR gone and /tmp read-only, no backend can be asked for its devices: each command
// says why at once, instead of finding no scanner (list) or waiting for one (scan, show).
TEST(Places, NoFolderForTheListingsIsAnError) {
  if (!qevtest::mayMount()) GTEST_SKIP() << "cannot mount: not root, or no mount namespaces";
  SaneConfig config;
  qevtest::TempDir dir;
  auto options = config.options();
  options.env["TMPDIR"] = dir / "gone";
  options.through = {"unshare",
                     "-m",
                     "sh",
                     "-c",
                     "mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp || exit 99\n"
                     "exec \"$@\"",
                     "sh"};
  const std::string why =
      "The scanner's driver did not start: no folder for SANE's "
      "configuration could be made in " +
      (dir / "gone") + " or /tmp (Read-only file system).";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"list", "--wait", "30"},
           {"show", "--device", "test:0"},
           {"scan", "--device", "test:0", "--out", dir / "out", "--source", "flatbed"},
       }) {
    SCOPED_TRACE(args[0]);
    auto run = qevtest::qev(args, options);
    ASSERT_NO_FATAL_FAILURE(qevtest::expectFailed(run, "driver_missing", why));
    EXPECT_EQ(run.events.size(), 1u) << run.out;
  }
}

TEST(Places, AFolderNameThatIsNotUtf8IsRefused) {
  SaneConfig config;
  qevtest::TempDir dir;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"simulate", "--out", dir / "bad\xff"},
           {"scan", "--device", "test:0", "--out", dir / "bad\xff"},
           {"scan", "--device", "test:0", "--out", dir / "sub\xfe/pages"},
       }) {
    SCOPED_TRACE(args[0]);
    auto run = qevtest::qev(args, config.options());
    ASSERT_NO_FATAL_FAILURE(qevtest::expectFailed(run, "usage", "The folder name is not UTF-8."));
    EXPECT_TRUE(names(dir.path()).empty()) << "a folder was made";
  }
}

// A FAT file system through FUSE, as USB sticks are mounted by many desktops: no
// RENAME_NOREPLACE, no hard links, every file with the mount's owner and mode.
class Fat {
 public:
  Fat(const qevtest::TempDir& dir, const std::string& options) : point(dir / "stick") {
    const std::string image = dir / "fat.img";
    fs::create_directory(point);
    if (::truncate(image.c_str(), 0) != 0) std::ofstream(image).close();
    fs::resize_file(image, 64 << 20);
    mounted = runProgram({"mkfs.vfat", image}) == 0 &&
              runProgram({"fusefat", "-o", "rw+," + options, image, point}) == 0;
  }
  ~Fat() {
    if (mounted) runProgram({"fusermount", "-u", point});
  }
  Fat(const Fat&) = delete;
  Fat& operator=(const Fat&) = delete;

  // Why it cannot be mounted here, or empty.
  static std::string missing() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    for (const char* program : {"/usr/bin/fusefat", "/usr/sbin/mkfs.vfat", "/usr/bin/fusermount"}) {
      if (::access(program, X_OK) != 0) return std::string("no ") + program;
    }
    return "";
  }

  const std::string point;
  bool mounted = false;
};

TEST(Places, PagesReachTheirNamesOnFatThroughFuse) {
  if (auto why = Fat::missing(); !why.empty()) GTEST_SKIP() << why;
  SaneConfig config;
  // Without owners or modes kept (umask=000 makes every file writable by everyone), and with
  // the default, where every file shows mode 0700 and its owner.
  for (const char* options : {"umask=022", "umask=000"}) {
    SCOPED_TRACE(options);
    qevtest::TempDir dir;
    Fat fat(dir, options);
    ASSERT_TRUE(fat.mounted);
    const std::string out = fat.point + "/scans";
    // A 10-page feeder batch twice, then test pages.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      auto run = qevtest::qev({"scan", "--device", "test:0", "--out", out, "--dpi", "75"},
                              config.options());
      ASSERT_NO_FATAL_FAILURE(expectLanded(run, out, 10));
      EXPECT_TRUE(names(out + "/.qev-incoming").empty());
      nextSecond();
    }
    auto run = qevtest::qev({"simulate", "--out", out, "--pages", "3"}, config.options());
    ASSERT_NO_FATAL_FAILURE(expectLanded(run, out, 3));
    EXPECT_EQ(qevtest::pagesIn(out).size(), 23u);
    std::vector<std::string> left;
    for (const auto& name : names(out)) {
      if (!name.starts_with("QEV_") || !name.ends_with(".jpg")) left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{".qev-incoming"});
  }
}

TEST(Places, TwoUsersScanInTurnIntoASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run qev as a second user";
  SaneConfig config;
  qevtest::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // Every folder above the shared one must let the second user through.
  for (fs::path p = dir.path(); p != p.root_path(); p = p.parent_path()) {
    struct stat info;
    if (::stat(p.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
      GTEST_SKIP() << p << " cannot be entered by other users";
    }
  }
  ::chmod(config.path().c_str(), 0755);
  for (const auto& name : names(config.path())) ::chmod((config.path() + "/" + name).c_str(), 0644);
  const std::string shared = dir / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);  // like /tmp: everyone writes, no one removes another's

  const std::string other = std::to_string(nobody);
  const std::vector<std::string> asOther = {"setpriv", "--reuid=" + other, "--regid=" + other,
                                            "--clear-groups", "--"};
  const std::vector<std::string> flatbed = {"scan", "--device", "test:0", "--out",
                                            shared, "--source", "flatbed"};
  struct Turn {
    const char* who;
    bool asOther;
    const char* staging;
  } turns[] = {
      {"root first", false, ".qev-incoming"},
      {"then the other user", true, nullptr},
      {"then root again", false, ".qev-incoming"},
  };
  const std::string otherStaging = ".qev-incoming-" + other;
  for (const auto& turn : turns) {
    SCOPED_TRACE(turn.who);
    auto options = config.options();
    if (turn.asOther) options.through = asOther;
    auto run = qevtest::qev(flatbed, options);
    ASSERT_NO_FATAL_FAILURE(expectLanded(run, shared, 1));
    nextSecond();
  }
  struct stat info;
  ASSERT_EQ(::lstat((shared + "/" + otherStaging).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(qevtest::pagesIn(shared).size(), 3u);

  // A staging folder planted under the other user's name by someone else is refused.
  fs::remove_all(shared + "/" + otherStaging);
  fs::create_directory(shared + "/" + otherStaging);
  auto options = config.options();
  options.through = asOther;
  auto run = qevtest::qev(flatbed, options);
  ASSERT_NO_FATAL_FAILURE(qevtest::expectFailed(
      run, "folder_unusable",
      "The output folder cannot be used: " + otherStaging + " belongs to another user"));
}

TEST(Places, AHangUpMidPageCancelsAndLeavesNothing) {
  const SaneConfig config(slowly);
  qevtest::TempDir dir;
  const std::string out = dir / "out";
  auto options = config.options(60s);
  options.signal = SIGHUP;
  options.signalWhen = [&](const qevtest::Run& sofar) {
    return qevtest::pagesSoFar(sofar) == 1 && qevtest::pageInFlight(out);
  };
  auto run = qevtest::qev({"scan", "--device", "test:0", "--out", out, "--dpi", "100"}, options);
  EXPECT_GT(run.signalled.count(), 0) << "no page was seen in flight";
  EXPECT_EQ(run.status, 1);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back(), cancelled) << run.out;
  EXPECT_EQ(qevtest::pagesIn(out).size(), 1u);
  EXPECT_TRUE(names(out + "/.qev-incoming").empty());
}

// Waits until no process holds the lock of the file at `path` any more (the driver host of a
// killed qev ends a moment after it): the lock is taken as soon as it is free, and let go.
void waitUnlocked(const std::string& path) {
  qev::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return;
  while (::flock(file.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
}

TEST(Places, TheRunAfterAKilledOneRemovesItsLeftoverOnly) {
  const SaneConfig config(slowly);
  qevtest::TempDir dir;
  const std::string out = dir / "out", staging = out + "/.qev-incoming";
  auto options = config.options(60s);
  options.signal = SIGKILL;
  options.signalWhen = [&](const qevtest::Run& sofar) {
    return qevtest::pagesSoFar(sofar) == 2 && qevtest::pageInFlight(out);
  };
  auto killed = qevtest::qev({"scan", "--device", "test:0", "--out", out, "--dpi", "100"}, options);
  ASSERT_GT(killed.signalled.count(), 0) << "no page was seen in flight";
  ASSERT_EQ(qevtest::pageFiles(killed).size(), 2u);
  auto left = names(staging);
  ASSERT_EQ(left.size(), 1u) << "the page being written stays after SIGKILL";
  EXPECT_FALSE(qevtest::wholeJpeg(staging + "/" + left[0]));
  waitUnlocked(staging + "/" + left[0]);
  // A whole page left in staging (its name was taken when it was moved) is not a leftover.
  fs::copy_file(qevtest::pageFiles(killed)[0], staging + "/qev-incoming-0099.jpg");
  nextSecond();

  auto next = qevtest::qev({"scan", "--device", "test:0", "--out", out, "--source", "flatbed"},
                           config.options(60s));
  ASSERT_NO_FATAL_FAILURE(expectLanded(next, out, 1));
  EXPECT_EQ(names(staging), std::vector<std::string>{"qev-incoming-0099.jpg"});
  for (const auto& file : qevtest::pageFiles(killed)) EXPECT_TRUE(qevtest::wholeJpeg(file));
  EXPECT_EQ(qevtest::pagesIn(out).size(), 3u);
}

TEST(Places, AStopBeforeTheStartCancelsWhenTheCallerHeldItBack) {
  SaneConfig config;
  // The caller blocks the signal, sends it, and only then starts qev: the stop is pending
  // from qev's first instruction on, which is as early as a stop can come.
  auto sender = [](const char* signal) {
    return std::vector<std::string>{
        "python3", "-c",
        std::string("import os, signal, sys\n"
                    "s = signal.") +
            signal +
            "\n"
            "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM, "
            "signal.SIGHUP})\n"
            "os.kill(os.getpid(), s)\n"
            "os.execv(sys.argv[1], sys.argv[1:])\n"};
  };
  struct Case {
    const char* signal;
    std::vector<std::string> args;
    int runs;
  } cases[] = {
      {"SIGINT", {"scan", "--device", "test:0", "--out", "OUT"}, 20},
      {"SIGTERM", {"scan", "--device", "test:0", "--out", "OUT"}, 2},
      {"SIGHUP", {"scan", "--device", "test:0", "--out", "OUT"}, 2},
      {"SIGHUP", {"show", "--device", "test:0"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + " " + c.args[0]);
    int clean = 0;
    for (int i = 0; i < c.runs; ++i) {
      qevtest::TempDir dir;
      auto args = c.args;
      for (auto& a : args) {
        if (a == "OUT") a = dir / "out";
      }
      auto options = config.options(60s);
      options.through = sender(c.signal);
      auto run = qevtest::qev(args, options);
      if (run.status == 1 && !run.events.empty() && run.events.back() == cancelled) ++clean;
      EXPECT_TRUE(qevtest::pagesIn(dir / "out").empty());
    }
    EXPECT_EQ(clean, c.runs);
  }
}

}  // namespace
