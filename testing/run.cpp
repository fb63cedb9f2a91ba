#include "testing/run.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/deadline.h"
#include "common/pipes.h"
#include "testing/spawn.h"

namespace qevtest {

namespace {

// How often `Options::signalWhen` is asked while nothing arrives.
constexpr auto signalPoll = std::chrono::milliseconds(5);

// Appends the lines of one run to events/<test>-<pid>.jsonl under the build folder, where
// the events.schema test checks every line that the end-to-end tests saw.
void record(const std::vector<std::string>& lines) {
  std::string name = "run";
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name = (std::string(test->test_suite_name()) + "." + test->name()).substr(0, 160);
  }
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::string folder = std::string(QEV_BUILD_DIR) + "/events";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::ofstream log(folder + "/" + name + "-" + std::to_string(getpid()) + ".jsonl",
                    std::ios::app | std::ios::binary);
  for (const auto& line : lines) log << line << '\n';
  if (!log) ADD_FAILURE() << "could not record the event lines in " << folder;
}

}  // namespace

Run qev(const std::vector<std::string>& args, const Options& options) {
  std::vector<std::string> argv = options.through;
  argv.push_back(options.binary.empty() ? QEV_BINARY : options.binary);
  argv.insert(argv.end(), args.begin(), args.end());
  qev::Pipe out, err;
  if (!qev::openPipe(out).ok() || !qev::openPipe(err).ok()) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  // The temporary folder of qev and its driver host is the tests' own, where the fault
  // backend's records are: the host may write only in its temporary folders. Like /tmp, any
  // user may make files in it (some tests run qev as another user).
  auto env = options.env;
  if (env.emplace("TMPDIR", std::string(QEV_BUILD_DIR) + "/tmp").second) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::create_directories(env["TMPDIR"], ignored);
    fs::permissions(env["TMPDIR"], fs::perms::all | fs::perms::sticky_bit, ignored);
  }
  auto start = std::chrono::steady_clock::now();
  Spawned child({.args = argv,
                 .env = env,
                 .cwd = options.cwd,
                 .out = {.fd = out.write.get()},
                 .err = {.fd = err.write.get()}});
  out.write.reset();
  err.write.reset();
  Run run;
  if (child.id() <= 0) {
    ADD_FAILURE() << "could not start " << argv[0];
    return run;
  }
  const pid_t pid = child.id();

  std::string pending;
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  // Closes the stream of `p` and polls it no more.
  auto shut = [&](pollfd& p) {
    (&p == &fds[0] ? out.read : err.read).reset();
    p.fd = -1;
  };
  int open = 2;
  auto deadline = start + options.timeout;
  bool killed = options.killAfter.count() == 0;
  bool signalled = options.signalAfter.count() == 0 && !options.signalWhen;
  while (open > 0) {
    auto now = std::chrono::steady_clock::now();
    if (!killed && now >= start + options.killAfter) {
      child.signal(SIGKILL);
      killed = true;
    }
    if (!signalled &&
        (options.signalWhen ? options.signalWhen(run) : now >= start + options.signalAfter)) {
      if (options.signalWhen && options.instead) {
        options.instead();
      } else {
        child.signal(options.signal);
      }
      run.signalled = std::chrono::steady_clock::now() - start;
      signalled = true;
    }
    auto until = killed ? deadline : std::min(deadline, start + options.killAfter);
    if (!signalled) {
      until = std::min(until, options.signalWhen ? now + signalPoll : start + options.signalAfter);
    }
    if (now >= deadline) {
      ADD_FAILURE() << "qev ran past its timeout; killed";
      child.signal(SIGKILL);
      break;
    }
    if (qev::pollUntil(fds, until) <= 0) continue;
    for (auto& p : fds) {
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[65536];
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        shut(p);
        --open;
        continue;
      }
      if (&p == &fds[0]) {
        run.out.append(buffer, static_cast<std::size_t>(n));
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          run.lines.push_back(pending.substr(0, nl));
          run.times.push_back(std::chrono::steady_clock::now() - start);
          pending.erase(0, nl + 1);
          if (options.onLine) options.onLine(pid, run);
        }
        if (options.readLines > 0 && run.lines.size() >= options.readLines) {
          shut(p);
          --open;
          pending.clear();
        }
      } else {
        run.err.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  run.ended = std::chrono::steady_clock::now() - start;
  out.read.reset();
  err.read.reset();
  // Standard output ends with the process, but for a reader that left early; either way the
  // end is near (one killed at the timeout is still being reaped).
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  Exit exit = child.wait(std::max(left, std::chrono::milliseconds(10000)));
  run.status = exit.signal != 0 ? -1 : exit.code;
  EXPECT_EQ(pending, "") << "output does not end in a line feed";
  record(run.lines);
  for (const auto& line : run.lines) {
    try {
      run.events.push_back(nlohmann::json::parse(line));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a JSON line: " << line << " (" << e.what() << ")";
    }
  }
  return run;
}

}  // namespace qevtest
