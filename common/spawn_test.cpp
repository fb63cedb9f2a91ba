#include "common/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/pipes.h"

namespace qev {
namespace {

// A child that ends with `code`, or (negative) waits until it is killed.
Child forkChild(int code) {
  pid_t pid = ::fork();
  if (pid == 0) {
    while (code < 0) ::pause();
    ::_exit(code);
  }
  return Child(pid);
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Child, IsReapedOnceAndKeepsHowItEnded) {
  Child child = forkChild(3);
  ASSERT_TRUE(child.running());
  EXPECT_TRUE(child.wait());
  EXPECT_FALSE(child.running());
  EXPECT_TRUE(WIFEXITED(child.status()));
  EXPECT_EQ(WEXITSTATUS(child.status()), 3);
  // Again: the same end, and no wait for a pid that may be another process's by now.
  EXPECT_TRUE(child.wait(false));
  EXPECT_EQ(WEXITSTATUS(child.status()), 3);
}

TEST(Child, EndsWhenSignalledAndIsNotSignalledOnceReaped) {
  Child child = forkChild(-1);
  EXPECT_FALSE(child.wait(false));  // it still runs
  child.signal(SIGTERM);
  child.awaitEnd();
  EXPECT_TRUE(child.running());  // ended, not reaped yet: its pid is still its own
  EXPECT_TRUE(child.wait());
  EXPECT_TRUE(WIFSIGNALED(child.status()));
  EXPECT_EQ(WTERMSIG(child.status()), SIGTERM);
  child.signal(SIGKILL);  // nothing: it has been reaped
}

TEST(Child, OneLeftRunningIsKilledAndReapedWithItsOwner) {
  pid_t pid = -1;
  {
    Child child = forkChild(-1);
    pid = child.id();
    Child moved = std::move(child);
    EXPECT_EQ(child.id(), -1);
    EXPECT_FALSE(gone(pid));
  }
  EXPECT_TRUE(gone(pid));
}

TEST(Child, AProgramThatCannotStartIsAnError) {
  SocketPair pair;
  ASSERT_TRUE(openSocketPair(pair).ok());
  char program[] = "/nonexistent/qev-host";
  char* argv[] = {program, nullptr};
  Child child;
  Outcome started = spawnChild(child, program, argv, {.socket = pair.theirs.get()});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().description, "No such file or directory");
  EXPECT_FALSE(child.running());
}

TEST(Child, TheRunningExecutableIsFound) {
  std::string path = executablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "qev_unit");
}

}  // namespace
}  // namespace qev
