#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/units.h"

namespace qev {

// What a scan asks for, read from the command line.
struct ScanRequest {
  std::string device;
  std::string out;
  std::string source;
  bool duplex = false;
  std::int64_t dpi = 300;
  bool progress = false;  // report how far each page has come
  PageStyle style;
  std::optional<Area> size;  // the area of `--size`; none: the whole unit
};

}  // namespace qev
