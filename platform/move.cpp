#include "platform/move.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "common/descriptor.h"

namespace qev {

namespace {

int renameNoReplace(int source, const char* from, int target, const char* to) {
  return ::renameat2(source, from, target, to, RENAME_NOREPLACE);
}

int hardLink(int source, const char* from, int target, const char* to) {
  return ::linkat(source, from, target, to, 0);
}

// What file systems without hard links answer for one.
bool noLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

}  // namespace

const MoveCalls& systemMoveCalls() {
  static const MoveCalls calls{.renameNoReplace = renameNoReplace, .link = hardLink};
  return calls;
}

Outcome moveWith(const MoveCalls& calls, int source, const char* from, int target, const char* to) {
  if (calls.renameNoReplace(source, from, target, to) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return systemError(errno);
  // A hard link fails when `to` exists.
  if (calls.link(source, from, target, to) == 0) {
    ::unlinkat(source, from, 0);
    return {};
  }
  if (!noLinks(errno)) return systemError(errno);
  // Neither: the name is claimed with a file of our own (a name that is taken stays taken,
  // also by a symbolic link), and only that claim is replaced.
  {
    Descriptor claim(
        ::openat(target, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!claim.valid()) return systemError(errno);
  }
  if (::renameat(source, from, target, to) != 0) {
    const int error = errno;
    ::unlinkat(target, to, 0);
    return systemError(error);
  }
  return {};
}

}  // namespace qev
