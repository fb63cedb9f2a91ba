#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/move.h"

namespace qev {

std::optional<Folder> Folder::open(const std::string& path, Outcome& outcome) {
  // O_PATH: a folder the user may write but not list is still one to put pages in.
  Descriptor fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    outcome = systemError(errno);
    return std::nullopt;
  }
  outcome = {};
  return Folder(std::move(fd), path);
}

namespace {

// Whether the file system under `folder` keeps owners and modes: a file of ours made there
// takes the mode it is given. FAT and exFAT (through the kernel or FUSE), NTFS through FUSE
// and many network folders show every file with the mount's owner and mode instead, and
// refuse a change (ENOSYS, ENOTSUP, EPERM) or ignore it. Where no probe can be made, it is
// taken to keep them.
bool keepsPermissions(const Folder& folder) {
  Outcome outcome;
  auto probe = PageFile::create(
      folder, [](int attempt) { return ".qev-probe-" + std::to_string(attempt); }, outcome, 1000);
  if (!probe) return true;
  if (::fchmod(probe->fd(), 0600) != 0) {
    return errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EPERM;
  }
  struct stat info;
  return ::fstat(probe->fd(), &info) != 0 || (info.st_mode & 07777) == 0600;
}

}  // namespace

std::optional<Folder> Folder::own(const Folder& parent, const std::string& name, Outcome& outcome) {
  bool foreign = false;
  return own(parent, name, outcome, foreign);
}

std::optional<Folder> Folder::own(const Folder& parent, const std::string& name, Outcome& outcome,
                                  bool& foreign) {
  foreign = false;
  auto refuse = [&](Error error) {
    outcome = std::move(error);
    return std::nullopt;
  };
  if (::mkdirat(parent.fd(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    return refuse(systemError(errno));
  }
  // Whatever the name holds now is opened as itself, a symbolic link included, and judged by
  // what the descriptor shows: nothing can change between the check and the use.
  Descriptor fd(::openat(parent.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return refuse(systemError(errno));
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return refuse(systemError(errno));
  if (S_ISLNK(info.st_mode)) return refuse(Error{name + " is a symbolic link"});
  if (!S_ISDIR(info.st_mode)) return refuse(Error{name + " is not a folder"});
  const bool others = info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // Where the file system cannot keep other users out, there is nothing to protect.
  if (others && keepsPermissions(parent)) {
    if (info.st_uid != ::geteuid()) {
      foreign = true;
      return refuse(Error{name + " belongs to another user"});
    }
    return refuse(Error{name + " can be written by other users"});
  }
  outcome = {};
  return Folder(std::move(fd), parent.at(name));
}

std::optional<Folder> Folder::stage(const Folder& parent, const std::string& name,
                                    Outcome& outcome) {
  bool foreign = false;
  auto shared = own(parent, name, outcome, foreign);
  if (shared || !foreign) return shared;
  return own(parent, name + "-" + std::to_string(::geteuid()), outcome);
}

namespace {

constexpr unsigned char probeByte = 0;

Outcome writeProbe(int fd) { return writeAll(fd, {&probeByte, 1}); }

}  // namespace

Outcome checkWritable(const Folder& folder, bool unnamed) {
  if (unnamed) {
    Descriptor file(::openat(folder.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.valid()) return writeProbe(file.get());
    // Kernels and file systems without unnamed files say so with these; anything else is
    // the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return systemError(errno);
  }
  Outcome outcome;
  auto file = PageFile::create(
      folder, [](int attempt) { return ".qev-probe-" + std::to_string(attempt); }, outcome, 1000);
  if (!file) return outcome;
  return writeProbe(file->fd());  // and the file is removed
}

Outcome move(const std::string& from, const std::string& to) {
  return moveWith(systemMoveCalls(), AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

Outcome move(const Folder& source, const std::string& from, const Folder& target,
             const std::string& to) {
  return moveWith(systemMoveCalls(), source.fd(), from.c_str(), target.fd(), to.c_str());
}

}  // namespace qev
