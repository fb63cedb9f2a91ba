#include "platform/client/page_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace qev {

namespace {

// Reads exactly `size` bytes at `at`.
bool readAt(int fd, unsigned char* into, std::size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = ::pread(fd, into, size, at);
    if (n <= 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

// Start-of-frame markers: C0 to CF but for DHT (C4), JPG (C8) and DAC (CC).
bool frameMarker(unsigned char m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

}  // namespace

// A walk over the segments before the image data, by hand: libjpeg would decode the whole
// page to say the same, and its header reader does not look at the end of the file.
std::optional<JpegHeader> completeJpeg(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 4) return std::nullopt;
  const off_t size = info.st_size;
  unsigned char b[16];
  if (!readAt(fd, b, 2, 0) || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  if (!readAt(fd, b, 2, size - 2) || b[0] != 0xFF || b[1] != 0xD9) return std::nullopt;
  JpegHeader header;
  for (off_t at = 2; at + 4 <= size;) {
    if (!readAt(fd, b, 4, at) || b[0] != 0xFF) return std::nullopt;
    const unsigned char marker = b[1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // The frame header comes before the image data; markers without a length stand alone.
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const int length = b[2] << 8 | b[3];
    if (length < 2) return std::nullopt;
    // JFIF's segment: the identifier, a version, the unit (1: inches, 2: centimetres) and
    // the densities.
    if (marker == 0xE0 && length >= 16 && readAt(fd, b, 16, at) &&
        std::equal(b + 4, b + 9, "JFIF")) {
      const int unit = b[11], density = b[12] << 8 | b[13];
      header.dpi = unit == 1 ? density : unit == 2 ? (density * 254 + 50) / 100 : 0;
    }
    if (frameMarker(marker)) {
      if (length < 8 || !readAt(fd, b, 10, at)) return std::nullopt;
      header.height = b[5] << 8 | b[6];
      header.width = b[7] << 8 | b[8];
      header.components = b[9];
      if (header.height == 0 || header.width == 0) return std::nullopt;
      return header;
    }
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace qev
