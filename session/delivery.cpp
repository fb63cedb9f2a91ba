/*
 * Moves a staged page to its numbered name in the output folder and returns the path where the
 * page ended up.
 */
#include "session/delivery.h"

#include "base/names.h"
#include "platform/files.h"

namespace qev {

std::string deliver(const Folder& staging, const std::string& path, const Folder& out,
                    std::int64_t n) {
  const std::string name = path.substr(path.rfind('/') + 1);
  const std::string target = pageName(n);
  // A failed move leaves the page in staging, so the staged path is returned and the page's event
  // names that place.
  return move(staging, name, out, target).ok() ? out.at(target) : path;
}

}  // namespace qev
