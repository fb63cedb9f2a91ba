#pragma once

// Sheets of paper as a scanner sees them, drawn with cairo for the tests of blank pages: paper
// of some colour and texture, a sheet that may be tilted or shifted on the feeder's backing,
// the shadows a feeder leaves along its edges, content (dust, a word, a page number, a line of
// text, a signature, a page of text), sensor noise and, where asked, the noise of a JPEG
// scanner. The same sheet is drawn the same at every resolution, pixel noise aside.
//
// Only tests include this header; it is not part of qev.

#include <optional>
#include <vector>

#include "common/units.h"

namespace qevtest {

enum class Content {
  none,
  dust,
  word,
  pageNumber,
  textLine,
  signature,
  fullText,
  bleed,  // a photograph across the page, printed to both edges
  bands,  // dark colour bands over the whole page, edge to edge, with no paper between
};

struct Sheet {
  qev::Rgb paper{246, 246, 243};
  qev::Rgb backing{235, 235, 235};  // what the scanner sees beside the sheet
  double tilt = 0;                  // degrees, clockwise
  double shift = 0;                 // mm to the right, showing the backing on the left
  bool shadows = false;             // the edges of the sheet darken, as a feeder shows them
  bool fibres = false;              // specks and coarse texture of recycled paper
  Content content = Content::none;
  double noise = 2.5;       // the sensor's, a deviation in levels
  std::optional<int> jpeg;  // the page went through JPEG of this quality on its way
};

// An image of 8-bit red, green and blue samples, rows from the top.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  // The same page as one gray sample a pixel.
  std::vector<unsigned char> gray() const;
  // The same page in black and white as SANE sends it: lines of packed bits, the leftmost
  // pixel in the most significant bit, 1 for black (darker than half).
  std::vector<unsigned char> lineArt() const;
  int lineArtBytes() const { return (width + 7) / 8; }
};

// The A4 sheet (210 x 297 mm) scanned at `dpi`. None when cairo cannot draw it.
std::optional<Picture> scanSheet(const Sheet& sheet, int dpi);

}  // namespace qevtest
