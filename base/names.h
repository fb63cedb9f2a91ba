#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/units.h"

namespace qev {

// The run stamp: local wall-clock time at start as "yyyyMMdd_HHmmss", shared by every page
// of a run. Set once by the entry function before anything else.
extern std::string stamp;

// The stamp for `when` in the local time zone (TZ is honoured).
std::string makeStamp(std::time_t when);

// "QEV_" + stamp + "_" + n with at least four digits + ".jpg".
std::string pageName(std::int64_t n);

// A mode as the page event and --mode spell it: "color", "gray" or "bw".
const char* modeName(PixelType mode);
// The mode that `modeName` spells `name`; none for any other text.
std::optional<PixelType> modeNamed(std::string_view name);

}  // namespace qev
