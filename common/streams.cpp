#include "common/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/descriptor.h"

namespace qev {

void openStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // open returns the lowest free descriptor: this one, since the ones below it are open.
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null != fd) Descriptor(null).reset();  // cannot happen: the lowest was free
  }
}

}  // namespace qev
