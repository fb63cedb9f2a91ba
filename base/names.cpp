/*
 * Builds the names a run uses: the start stamp, the page file names that carry it, and the text
 * forms of the pixel modes in both directions.
 */
#include "base/names.h"

#include <cstdio>

namespace qev {

std::string stamp;

std::string makeStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string pageName(std::int64_t n) {
  char number[32];
  std::snprintf(number, sizeof number, "%04lld", static_cast<long long>(n));
  // Reads the shared stamp, so the stamp must be set first. The format pads to four digits but
  // never truncates, so 10000 stays 10000.
  return "QEV_" + stamp + "_" + number + ".jpg";
}

const char* modeName(PixelType mode) {
  switch (mode) {
    case PixelType::blackAndWhite:
      return "bw";
    case PixelType::gray:
      return "gray";
    case PixelType::rgb:
      break;
  }
  // An rgb mode breaks out of the switch to here and is spelled "color".
  return "color";
}

std::optional<PixelType> modeNamed(std::string_view name) {
  for (PixelType mode : allModes) {
    // An exact byte match is required, so "Color" gives none.
    if (name == modeName(mode)) return mode;
  }
  return std::nullopt;
}

}  // namespace qev
