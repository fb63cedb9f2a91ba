#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>

#include "common/descriptor.h"
#include "platform/client/page_check.h"
#include "platform/files.h"

namespace qev {

namespace {

// `<prefix>-<digits>.jpg`, as the staging files of a scan are named.
bool stagingName(std::string_view name, std::string_view prefix) {
  constexpr std::string_view ending = ".jpg";
  if (!name.starts_with(prefix) || !name.ends_with(ending)) return false;
  name.remove_prefix(prefix.size());
  name.remove_suffix(ending.size());
  if (name.size() < 2 || name[0] != '-') return false;
  for (char c : name.substr(1)) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Removes the file `name` when it is a plain file that nobody holds and that is no whole page.
void removeIfLeftOver(int folder, const char* name) {
  Descriptor file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  // A live run's page file is locked; a file system without locks tells nothing.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  if (completeJpeg(file.get())) return;
  // Removed while the lock is held: a run that has just created it sees it gone and takes
  // another name.
  ::unlinkat(folder, name, 0);
}

}  // namespace

void removeLeftovers(const Folder& folder, std::string_view prefix) {
  Descriptor listing(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return;
  // The listing reads through a copy of its own, which the DIR owns and closes.
  struct Close {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Close> dir(::fdopendir(::fcntl(listing.get(), F_DUPFD_CLOEXEC, 0)));
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (stagingName(entry->d_name, prefix)) removeIfLeftOver(listing.get(), entry->d_name);
  }
}

}  // namespace qev
