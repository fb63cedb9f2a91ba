#pragma once

// The check qev makes of a page file before it believes the driver host's word that the page
// is complete: read back through qev's own descriptor, never through a path.

#include <optional>

namespace qev {

// What the header of a page file says.
struct JpegHeader {
  int width = 0;
  int height = 0;
  int components = 0;  // 1 gray, 3 colour
  int dpi = 0;         // the JFIF density in dots per inch; 0 where the file records none
};

// The header of the file open at `fd` when it has the shape of a whole JPEG image: the
// start-of-image marker first, a frame header with a width and a height other than 0, and the
// end-of-image marker last; else none. Reads with pread, so the descriptor's offset is left
// alone.
std::optional<JpegHeader> completeJpeg(int fd);

}  // namespace qev
