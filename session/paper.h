#pragma once

// Paper sizes and scan areas as `--size` gives them, in millimetres: a name (a3 a4 a5 a6 b5
// letter legal), a width and a height (`210x297`), or those and an offset (`100x50+20+30`,
// the area 20 mm right and 30 mm down from the unit's origin). Decimals are allowed.

#include <optional>
#include <string_view>
#include <vector>

#include "common/units.h"

namespace qev {

struct Paper {
  std::string_view name;
  Size size;  // portrait, mm
};

// The named sizes, in the order `show` lists them.
const std::vector<Paper>& papers();

// The area of a `--size` text; none when it is no name and does not read as WxH or WxH+X+Y
// with a positive width and height and offsets of zero or more.
[[nodiscard]] std::optional<Area> parseSize(std::string_view text);

// The names of the sizes that fit whole into `largest`.
std::vector<std::string_view> sizesWithin(Size largest);

// Whether `area` begins beyond the end of `largest` in either direction, so that nothing of
// it lies on the unit.
bool outside(const Area& area, Size largest);

}  // namespace qev
