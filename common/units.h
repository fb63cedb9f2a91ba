#pragma once

// The plain types that describe a scanner's units and pages: what the scanner interface
// (platform/scanner.h) speaks in, and what qev and its driver host tell each other.

#include <cstdint>

namespace qev {

// Functional unit types, as scanners report them in their list of available units.
enum class UnitType { flatbed, feeder };
inline constexpr UnitType flatbedUnit = UnitType::flatbed;
inline constexpr UnitType feederUnit = UnitType::feeder;

// Pixel data types.
enum class PixelType : int { blackAndWhite = 0, gray = 1, rgb = 2 };
inline constexpr PixelType rgbPixels = PixelType::rgb;
// Every mode a page is written in, in the order they are listed: colour, gray, black and white.
inline constexpr PixelType allModes[] = {PixelType::rgb, PixelType::gray, PixelType::blackAndWhite};
inline constexpr int bitDepth8 = 8;  // bits per sample

// The JPEG quality of pages, on libjpeg's scale of 1 to 100, when none is asked for.
inline constexpr int defaultQuality = 85;

struct Size {
  double width = 0;
  double height = 0;
};

// How pages are written: in colour, gray or black and white, at a JPEG quality from 1 to 100.
struct PageStyle {
  PixelType mode = rgbPixels;
  int quality = defaultQuality;
};

// A rectangle on a unit, in mm: on a flatbed from the top-left corner of the glass, on a
// feeder from the left and leading edges of the sheet.
struct Area {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// How far the page being read has come: `lines` of it have arrived, of `total` lines that
// the scanner announced for it (-1: a page of unknown height). `page` counts the pages of one
// scan from 1, in the order they are read. Three-pass scanners send each line three times, once
// a colour: both figures count all of them.
struct PageProgress {
  std::int64_t page = 0;
  std::int64_t lines = 0;
  std::int64_t total = -1;

  // Whether the page's height is known, so that its figure is a share of it.
  bool known() const { return total > 0; }
  // The figure a caller is shown: the share of the announced lines read, in whole percent
  // rounded down (at most 100, also when a scanner sends more than it announced), or the lines
  // read when the height is not known.
  std::int64_t figure() const {
    if (!known()) return lines;
    if (lines >= total) return 100;
    if (lines <= 0) return 0;
    constexpr std::int64_t most = INT64_MAX / 100;
    // Past that, the whole percent of a height that large, never rounded up to 100.
    return lines <= most ? lines * 100 / total : lines / (total / 100 + 1);
  }
};

// Which side of its sheet a page shows, in a duplex scan.
enum class Side { none, front, back };

// What a page is, told beside its file: its size and resolution as in the file, its mode, where
// it came from in the feeder, and whether it carries content. The driver host finds the mode
// and the ink while it encodes the page; qev reads the size and resolution back from the file
// and counts the sheets and sides.
struct PageFacts {
  int width = 0;  // pixels
  int height = 0;
  int dpi = 0;  // the file's density, dots per inch; 0 where it records none
  PixelType mode = PixelType::rgb;
  std::int64_t sheet = 0;  // the feeder's sheet the page came from, from 1; 0 off a flatbed
  Side side = Side::none;  // front or back in a duplex scan
  bool blank = false;
  std::int64_t ink = 0;  // the marks that are content, in parts per million of the page's area
};

// A colour in 8-bit sRGB.
struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  bool operator==(const Rgb&) const = default;
};

}  // namespace qev
