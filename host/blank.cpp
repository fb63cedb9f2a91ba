#include "host/blank.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace qev {

namespace {

// The resolution the page is looked at: fine enough for the thinnest pen stroke, coarse
// enough that a 600 dpi page costs a sixteenth of its pixels.
constexpr int lookDpi = 150;
// Marks smaller than this both ways are dust, fibres or noise (0.8 mm, in tenths of a mm).
constexpr int minMarkTenths = 8;
// Strips and shadows along the edges lie within this of them (20 mm, in tenths of a mm).
constexpr int zoneTenths = 200;
// A band of lines shares one paper level: about 5 mm (in tenths of a mm).
constexpr int bandTenths = 50;
// How much darker than the paper ink is, at the least and at the most, in levels.
constexpr int minContrast = 40;
constexpr int maxContrast = 100;
// The paper's noise is measured from the levels this close to the paper's.
constexpr int noiseWindow = 32;
// No paper is darker than this in its darkest colour (recycled gray, yellowish and pastel papers
// are far lighter): a band that shows nothing lighter is all marks, seen against white paper.
constexpr int darkestPaper = 128;

int tenthsToPixels(int tenths, int dpi) { return (tenths * dpi + 127) / 254; }

// The darkest sample of each of `pixels` red, green and blue pixels: a loop the compiler
// makes work on vectors (the file is built with the vectoriser's full cost model).
void darkest(const unsigned char* __restrict rgb, unsigned char* __restrict out, int pixels) {
  for (int x = 0; x < pixels; ++x) {
    out[x] = std::min(std::min(rgb[3 * x], rgb[3 * x + 1]), rgb[3 * x + 2]);
  }
}

// Whether any of the 16 samples at `p` is below `level`: the darkest of them, which the
// compiler computes a vector at a time.
bool anyBelow(const unsigned char* p, int level) {
  unsigned char least = 255;
  for (int i = 0; i < 16; ++i) least = std::min(least, p[i]);
  return least < level;
}

}  // namespace

void BlankDetector::begin(int width, int channels, int dpi, int height) {
  if (dpi <= 0) dpi = 300;
  this->width = std::max(width, 1);
  this->channels = channels == 3 ? 3 : 1;
  step = std::max(1, dpi / lookDpi);
  const int looked = std::max(1, dpi / step);
  reducedWidth = (this->width + step - 1) / step;
  minMark = std::max(2, tenthsToPixels(minMarkTenths, looked));
  zone = tenthsToPixels(zoneTenths, looked);
  reducedHeight = height > 0 ? (height + step - 1) / step : 0;
  seen = 0;
  line.assign(this->channels == 3 && step > 1 ? static_cast<std::size_t>(this->width) : 0, 0);
  bandRows = std::max(8, tenthsToPixels(bandTenths, looked));
  band.assign(static_cast<std::size_t>(bandRows) * reducedWidth, 0);
  bandLines = 0;
  lines = 0;
  previous.clear();
  current.clear();
  marks.clear();
  inkArea = 0;
}

void BlankDetector::row(const unsigned char* samples) {
  // One line in `step` is looked at, and one pixel in `step` of it: about 150 an inch, closer
  // than the thinnest pen stroke is wide.
  if (seen++ % step != 0) return;
  unsigned char* into = band.data() + static_cast<std::size_t>(bandLines) * reducedWidth;
  if (channels == 1) {
    if (step == 1) {
      std::memcpy(into, samples, static_cast<std::size_t>(width));
    } else {
      for (int x = 0; x < reducedWidth; ++x) into[x] = samples[x * step];
    }
  } else if (step == 1) {
    darkest(samples, into, width);
  } else {
    // Every pixel's darkest sample a vector at a time, then the pixels looked at: faster than
    // picking the pixels out of the colour line one by one.
    darkest(samples, line.data(), width);
    for (int x = 0; x < reducedWidth; ++x) into[x] = line[static_cast<std::size_t>(x) * step];
  }
  if (++bandLines == bandRows) endBand();
}

// The band's paper level and noise, from a sample of its pixels; then its lines are labelled.
void BlankDetector::endBand() {
  std::array<int, 256> counts{};
  const int stride = reducedWidth >= 128 ? 8 : 1;
  for (int y = 0; y < bandLines; y += 2) {
    const unsigned char* line = band.data() + static_cast<std::size_t>(y) * reducedWidth;
    for (int x = 0; x < reducedWidth; x += stride) ++counts[line[x]];
  }
  // The paper is the lightest of what a band shows: the most common level, over a window of
  // five levels (the lighter one of equals), among the levels no more than 100 below the
  // lightest tenth. So a page of colour bars or a dark photograph is not taken for dark paper.
  int total = 0;
  for (int c : counts) total += c;
  int lightest = 255;
  for (int counted = 0; lightest > 0 && (counted += counts[lightest]) * 10 < total;) --lightest;
  const int lowest = std::max(0, lightest - 100);
  int paper = 255, best = -1;
  for (int v = 255; v >= lowest; --v) {
    int sum = 0;
    for (int d = std::max(0, v - 2); d <= std::min(255, v + 2); ++d) sum += counts[d];
    if (sum > best) best = sum, paper = v;
  }
  // A dark photograph or colour printed across the band: there is no paper in it to see.
  if (paper < darkestPaper) paper = 255;
  // The noise: the mean distance from it of the levels near it, scaled to a deviation.
  std::int64_t distance = 0, near = 0;
  for (int v = std::max(0, paper - noiseWindow); v <= std::min(255, paper + noiseWindow); ++v) {
    distance += static_cast<std::int64_t>(counts[v]) * std::abs(v - paper);
    near += counts[v];
  }
  const int noise = near > 0 ? static_cast<int>(distance * 5 / (4 * near)) : 0;
  const int contrast = std::clamp(6 * noise, minContrast, maxContrast);
  dark = paper - contrast;
  shade = paper - contrast / 2;
  for (int y = 0; y < bandLines; ++y) {
    label(band.data() + static_cast<std::size_t>(y) * reducedWidth, lines++);
  }
  bandLines = 0;
}

// Finds the line's runs of pixels darker than `shade` and joins each to the marks of the
// line before that it touches (diagonals too).
void BlankDetector::label(const unsigned char* line, int y) {
  const int w = reducedWidth;
  std::size_t p = 0;
  int x = 0;
  while (x < w) {
    while (x + 16 <= w && !anyBelow(line + x, shade)) x += 16;
    while (x < w && line[x] >= shade) ++x;
    if (x >= w) break;
    const int from = x;
    bool ink = false;
    for (; x < w && line[x] < shade; ++x) ink = ink || line[x] < dark;
    const int to = x - 1;
    // How far the run reaches in from the nearest edge.
    const int middle = (w - 1) / 2;
    int deep = from <= middle && to >= middle
                   ? middle
                   : std::max(std::min(from, w - 1 - from), std::min(to, w - 1 - to));
    deep = std::min(deep, y);
    if (reducedHeight > 0) deep = std::min(deep, std::max(0, reducedHeight - 1 - y));

    while (p < previous.size() && previous[p].to < from - 1) ++p;
    int joined = -1;
    for (std::size_t q = p; q < previous.size() && previous[q].from <= to + 1; ++q) {
      const int other = root(previous[q].mark);
      if (joined < 0) {
        joined = other;
      } else if (other != joined) {
        Mark& a = marks[static_cast<std::size_t>(joined)];
        Mark& b = marks[static_cast<std::size_t>(other)];
        b.parent = joined;
        a.area += b.area;
        a.left = std::min(a.left, b.left);
        a.right = std::max(a.right, b.right);
        a.top = std::min(a.top, b.top);
        a.deep = std::max(a.deep, b.deep);
        a.edge = a.edge || b.edge;
        a.ink = a.ink || b.ink;
      }
    }
    if (joined < 0) {
      joined = static_cast<int>(marks.size());
      marks.push_back({.parent = joined, .left = from, .right = to, .top = y, .bottom = y});
    }
    Mark& m = marks[static_cast<std::size_t>(joined)];
    m.area += to - from + 1;
    m.left = std::min(m.left, from);
    m.right = std::max(m.right, to);
    m.bottom = y;
    m.deep = std::max(m.deep, deep);
    m.edge = m.edge || from == 0 || to == w - 1 || y == 0;
    m.ink = m.ink || ink;
    current.push_back({from, to, joined});
  }
  settle();
}

int BlankDetector::root(int mark) {
  int r = mark;
  while (marks[static_cast<std::size_t>(r)].parent != r)
    r = marks[static_cast<std::size_t>(r)].parent;
  while (marks[static_cast<std::size_t>(mark)].parent != r) {
    int next = marks[static_cast<std::size_t>(mark)].parent;
    marks[static_cast<std::size_t>(mark)].parent = r;
    mark = next;
  }
  return r;
}

// After a line: the marks it continues are kept, renumbered; every other mark is complete
// and counted.
void BlankDetector::settle() {
  renumber.assign(marks.size(), -1);
  kept.clear();
  for (Run& run : current) {
    const int r = root(run.mark);
    int& to = renumber[static_cast<std::size_t>(r)];
    if (to < 0) {
      to = static_cast<int>(kept.size());
      kept.push_back(marks[static_cast<std::size_t>(r)]);
      kept.back().parent = to;
    }
    run.mark = to;
  }
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].parent == static_cast<int>(i) && renumber[i] < 0) count(marks[i]);
  }
  marks.swap(kept);
  previous.swap(current);
  current.clear();
}

void BlankDetector::count(const Mark& mark) {
  const int across = mark.right - mark.left + 1, down = mark.bottom - mark.top + 1;
  if (!mark.ink || std::max(across, down) < minMark) return;
  // A strip or shadow along the edges; at the foot of a page of unknown height, one that
  // lies wholly within the zone.
  if (mark.edge && (mark.deep < zone ||
                    (reducedHeight == 0 && mark.bottom == lines - 1 && mark.top >= lines - zone))) {
    return;
  }
  inkArea += mark.area;
}

Verdict BlankDetector::finish() {
  if (bandLines > 0) endBand();
  // The marks still open reach the page's last line, its edge.
  for (Mark& mark : marks) {
    mark.edge = true;
    count(mark);
  }
  marks.clear();
  previous.clear();
  const std::int64_t area = static_cast<std::int64_t>(reducedWidth) * lines;
  Verdict verdict;
  if (area > 0) verdict.ink = (inkArea * 1000000 + area / 2) / area;
  verdict.blank = verdict.ink < blankBelow;
  return verdict;
}

}  // namespace qev
