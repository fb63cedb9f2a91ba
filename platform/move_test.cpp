// Moves that never replace, with each combination of what a file system offers.

#include "platform/move.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qev {
namespace {

using qevtest::names;
using qevtest::readFile;

int refuse(int error) {
  errno = error;
  return -1;
}

// FAT through FUSE, NTFS through ntfs-3g, sshfs and the like answer so.
int noNoReplace(int, const char*, int, const char*) { return refuse(EINVAL); }
int oldKernel(int, const char*, int, const char*) { return refuse(ENOSYS); }
int noLinks(int, const char*, int, const char*) { return refuse(EPERM); }
int linksNotSupported(int, const char*, int, const char*) { return refuse(EOPNOTSUPP); }

struct Case {
  const char* what;
  MoveCalls calls;
};

TEST(Move, NeverReplacesWhateverTheFileSystemOffers) {
  const MoveCalls real = systemMoveCalls();
  const std::vector<Case> cases = {
      {"rename and links", real},
      {"links only", {.renameNoReplace = noNoReplace, .link = real.link}},
      {"links only, an old kernel", {.renameNoReplace = oldKernel, .link = real.link}},
      {"rename only", {.renameNoReplace = real.renameNoReplace, .link = noLinks}},
      {"neither", {.renameNoReplace = noNoReplace, .link = noLinks}},
      {"neither, links not supported", {.renameNoReplace = noNoReplace, .link = linksNotSupported}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qevtest::TempDir dir;
    std::ofstream(dir / "page") << "the page";
    std::ofstream(dir / "taken") << "another file";
    ASSERT_EQ(::symlink("nowhere", (dir / "link").c_str()), 0);

    // A free name: the page is there, and nowhere else.
    Outcome free =
        moveWith(c.calls, AT_FDCWD, (dir / "page").c_str(), AT_FDCWD, (dir / "free").c_str());
    ASSERT_TRUE(free.ok()) << free.error().description;
    EXPECT_EQ(readFile(dir / "free"), "the page");

    // A name that is taken, by a file or by a link: both stay as they were.
    std::ofstream(dir / "page") << "the next page";
    for (const char* taken : {"taken", "link"}) {
      SCOPED_TRACE(taken);
      Outcome moved =
          moveWith(c.calls, AT_FDCWD, (dir / "page").c_str(), AT_FDCWD, (dir / taken).c_str());
      ASSERT_FALSE(moved.ok());
      EXPECT_EQ(moved.error().description, "File exists");
    }
    EXPECT_EQ(readFile(dir / "taken"), "another file");
    char target[16] = {};
    EXPECT_EQ(::readlink((dir / "link").c_str(), target, sizeof target - 1), 7);
    EXPECT_EQ(readFile(dir / "page"), "the next page");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"free", "link", "page", "taken"}));

    // A page that is not there leaves no claim behind.
    Outcome missing =
        moveWith(c.calls, AT_FDCWD, (dir / "gone").c_str(), AT_FDCWD, (dir / "new").c_str());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().description, "No such file or directory");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"free", "link", "page", "taken"}));
  }
}

}  // namespace
}  // namespace qev
