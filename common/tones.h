#pragma once

// Gray and black and white from colour, for pages of a mode that the scanner (or the test
// page) does not give by itself: the usual luma weights, and black or white at the middle of
// the range. Written by hand: a few lines, and libjpeg's own conversion knows no threshold.

#include <cstddef>

namespace qev {

// 0.299 red + 0.587 green + 0.114 blue, rounded: the weights in 1/256, which add up to 256.
inline unsigned char luma(unsigned red, unsigned green, unsigned blue) {
  return static_cast<unsigned char>((77 * red + 150 * green + 29 * blue + 128) >> 8);
}

// Black below the middle of the range, white from it on.
inline unsigned char blackOrWhite(unsigned char value) { return value >= 128 ? 255 : 0; }

// `pixels` pixels of `step` bytes each (red, green, blue at `r`, `g`, `b` in each) as gray.
inline void grayRow(const unsigned char* from, std::size_t pixels, std::size_t step, int r, int g,
                    int b, unsigned char* to) {
  for (std::size_t i = 0; i < pixels; ++i, from += step) to[i] = luma(from[r], from[g], from[b]);
}

inline void thresholdRow(unsigned char* row, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) row[i] = blackOrWhite(row[i]);
}

}  // namespace qev
