#pragma once

// Tells whether a page carries content, from its lines as they pass through the encoder: one
// pass, a few lines in hand, no copy of the page.
//
// The rule, as the manual page gives it to callers:
// - Each pixel's darkest colour is taken, and the page is looked at at about 150 dpi (one
//   pixel of every 2 × 2 at 300 dpi, of every 4 × 4 at 600 dpi): closer than the thinnest pen
//   stroke is wide, and cheap.
// - The paper's level is the most common level of each band of lines (about 5 mm) among its
//   lighter levels (those at most 100 below its lightest tenth), and its noise the spread of
//   the levels near it: recycled gray, yellowish or blue paper is paper, a dark photograph
//   is not. A band whose paper would be darker than the middle of the range shows no paper
//   (a dark photograph or colour printed across it): it is seen against white paper.
// - A pixel is ink when it is darker than the paper by at least 40 levels, or six times the
//   noise; touching pixels that are darker by half that make one mark, so that a shadow that
//   fades into the paper stays one mark.
// - A mark that touches the page's edge and stays within 20 mm of the edges (the dark strips
//   and shadows a feeder leaves, the backing beside a tilted sheet) is not content, and
//   neither is one smaller than 0.8 mm both ways (dust, paper fibres, noise). A mark that
//   reaches further in from the edge (a photograph or a coloured band printed to the edge) is.
//   The pixels of the marks that are content are the page's ink, counted in parts per million
//   of the page's area.
// - A page is blank when its ink is below 10 parts per million (0.6 mm² of an A4 page): a
//   page number, a signature or a word are far above that.
//
// Written by hand: the image libraries at hand (leptonica, OpenCV) label the marks of a whole
// image in memory, where this sees each line once as it passes and keeps a band of them.
//
// Used from one thread.

#include <cstdint>
#include <vector>

namespace qev {

struct Verdict {
  bool blank = true;
  std::int64_t ink = 0;  // parts per million of the page's area
};

class BlankDetector {
 public:
  // Ink below this (parts per million of the page) leaves a page blank.
  static constexpr std::int64_t blankBelow = 10;

  // A page begins: lines of `width` pixels of `channels` 8-bit samples (1 or 3), scanned at
  // `dpi` dots per inch (300 taken where it is not known), `height` lines high (0 where it is
  // not known: then a mark along the foot of the page counts as reaching in unless it lies
  // wholly within 20 mm of it).
  void begin(int width, int channels, int dpi, int height = 0);
  // The page's next line: `width` × `channels` samples.
  void row(const unsigned char* samples);
  // After the page's last line.
  Verdict finish();

 private:
  struct Run {
    int from = 0, to = 0;  // pixels, both included
    int mark = 0;
  };
  struct Mark {
    int parent = 0;
    std::int64_t area = 0;
    int left = 0, right = 0, top = 0, bottom = 0;
    int deep = 0;       // reduced pixels in from the nearest edge, at its deepest
    bool edge = false;  // touches the page's edge
    bool ink = false;   // holds a pixel dark enough to be ink
  };

  void endBand();
  void label(const unsigned char* line, int y);
  int root(int mark);
  void settle();
  void count(const Mark& mark);

  int width = 0, channels = 1, step = 1;  // step: pixels (and lines) a reduced pixel stands for
  int reducedWidth = 0;
  int minMark = 1;                  // reduced pixels
  int zone = 1;                     // reduced pixels from the edges where strips and shadows lie
  int reducedHeight = 0;            // 0: not known
  int seen = 0;                     // lines given
  std::vector<unsigned char> line;  // a colour line's darkest samples
  std::vector<unsigned char> band;  // reduced lines waiting for their paper level
  int bandRows = 8, bandLines = 0;
  int lines = 0;            // reduced lines labelled
  int shade = 0, dark = 0;  // below these levels: part of a mark, ink
  std::vector<Run> previous, current;
  std::vector<Mark> marks;
  std::vector<Mark> kept;
  std::vector<int> renumber;
  std::int64_t inkArea = 0;
};

}  // namespace qev
