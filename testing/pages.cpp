/*
 * Draws a synthetic scanned sheet with cairo and returns its pixels: a backing colour, the paper
 * turned and moved on it, optional fibres and edge shadows, one kind of content, then per-pixel
 * grain and sensor noise. All drawing is in millimetres; `dpi` sets only the pixel size. The noise
 * comes from a generator seeded by the dpi and the content, so a given sheet at a given dpi always
 * gives the same pixels. With `sheet.jpeg` set, the pixels go through the JPEG writer and back
 * through `decode`. `Picture::gray` and `Picture::lineArt` turn the resulting RGB into one byte or
 * one bit per pixel.
 */
#include "testing/pages.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "jpeg/jpeg.h"
#include "testing/jpeg.h"

namespace qevtest {

namespace {

// The sheet's size in millimetres, the unit of every drawing call after the scale in `scanSheet`.
constexpr double sheetWidth = 210, sheetHeight = 297;  // mm
constexpr double pi = 3.14159265358979323846;
// One typographic point in millimetres; the text is set at 10 points.
constexpr double point = 25.4 / 72;  // mm

// A small generator of its own, so that every run draws the same noise.
class Random {
 public:
  // Seeds the state from the seed, so a zero seed still gives a nonzero start.
  explicit Random(std::uint64_t seed) : state(seed * 2862933555777941757ULL + 3037000493ULL) {}
  std::uint32_t next() {
    // One step of a 64-bit linear congruential generator; unsigned arithmetic wraps modulo 2^64.
    // The result is the top 31 bits, bits 33 to 63.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
  // A 31-bit value over 2^31 lies in [0, 1) and never reaches 1.
  double uniform() { return next() / 2147483648.0; }  // 0 to 1
  // About normal, of deviation 1: the sum of four uniform numbers.
  double normal() { return (uniform() + uniform() + uniform() + uniform() - 2) * 1.7320508; }

 private:
  std::uint64_t state;
};

// Maps 0–255 components to cairo's 0–1 range.
void colour(cairo_t* cr, qev::Rgb c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, alpha);
}

// The darkening along the sheet's edges: 2.5 mm from a dark gray to nothing.
void shadows(cairo_t* cr) {
  struct Edge {
    double x0, y0, x1, y1;  // the gradient, from the edge inwards
    double rx, ry, rw, rh;  // the strip it fills
  } edges[] = {
      {0, 0, 2.5, 0, 0, 0, 2.5, sheetHeight},
      {sheetWidth, 0, sheetWidth - 2.5, 0, sheetWidth - 2.5, 0, 2.5, sheetHeight},
      {0, 0, 0, 2, 0, 0, sheetWidth, 2},
      {0, sheetHeight, 0, sheetHeight - 1.5, 0, sheetHeight - 1.5, sheetWidth, 1.5},
  };
  // Each strip fades from a 0.75-alpha dark gray at its edge to transparent: 2.5 mm wide at the
  // sides, 2 mm at the top and 1.5 mm at the bottom.
  for (const Edge& e : edges) {
    cairo_pattern_t* p = cairo_pattern_create_linear(e.x0, e.y0, e.x1, e.y1);
    cairo_pattern_add_color_stop_rgba(p, 0, 0.15, 0.15, 0.15, 0.75);
    cairo_pattern_add_color_stop_rgba(p, 1, 0.15, 0.15, 0.15, 0);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, e.rx, e.ry, e.rw, e.rh);
    cairo_fill(cr);
    // The fill is done, and the source keeps its own reference, so the pattern can be released
    // here.
    cairo_pattern_destroy(p);
  }
}

// Specks of recycled paper: many, each under 0.2 mm, a little darker than the paper.
void fibres(cairo_t* cr, qev::Rgb paper, Random& random) {
  // Three quarters of each paper component: a paper red of 240 gives specks of 180.
  qev::Rgb speck{paper.red * 3 / 4, paper.green * 3 / 4, paper.blue * 3 / 4};
  // 400 specks of radius 0.04 to 0.1 mm and alpha 0.5 to 1. Each draws from `random` in a fixed
  // order, which keeps the later noise the same on every run.
  for (int i = 0; i < 400; ++i) {
    double x = random.uniform() * sheetWidth, y = random.uniform() * sheetHeight;
    colour(cr, speck, 0.5 + random.uniform() / 2);
    cairo_arc(cr, x, y, 0.04 + random.uniform() * 0.06, 0, 2 * pi);
    cairo_fill(cr);
  }
}

// `y` is the text's baseline.
void text(cairo_t* cr, double x, double y, const char* words) {
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, words);
}

// A pen line through loops, as handwriting: `loops` loops of `size` mm from (x, y).
void loops(cairo_t* cr, double x, double y, int loops, double size, double pen) {
  cairo_set_line_width(cr, pen);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x, y);
  for (int i = 0; i < loops; ++i) {
    double at = x + i * size * 0.8;
    double tall = size * (i % 3 == 1 ? 1.6 : 1.0);
    cairo_curve_to(cr, at + size, y - tall, at - size * 0.2, y - tall * 1.1, at + size * 0.5, y);
  }
  cairo_stroke(cr);
}

void content(cairo_t* cr, Content what) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10 * point);
  switch (what) {
    case Content::none:
      break;
    case Content::dust:
      // 0.3 mm across.
      cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
      // A dot 0.3 mm across near the middle of the sheet.
      cairo_arc(cr, 104, 151, 0.15, 0, 2 * pi);
      cairo_fill(cr);
      break;
    case Content::word:
      cairo_set_source_rgb(cr, 0.1, 0.12, 0.45);  // a blue ballpoint
      loops(cr, 80, 130, 5, 3, 0.35);
      break;
    case Content::pageNumber:
      cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
      text(cr, 188, 284, "7");
      break;
    case Content::textLine:
      cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
      text(cr, 25, 60, "The quick brown fox jumps over the lazy dog, and back again.");
      break;
    case Content::signature:
      cairo_set_source_rgb(cr, 0.08, 0.08, 0.3);
      loops(cr, 120, 245, 7, 5, 0.4);
      cairo_move_to(cr, 118, 249);
      cairo_curve_to(cr, 140, 252, 160, 246, 175, 250);
      cairo_stroke(cr);
      break;
    case Content::bleed: {
      // The band runs 5 mm past both side edges, so it goes off the sheet onto the backing.
      cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, sheetWidth, 0);
      cairo_pattern_add_color_stop_rgb(p, 0, 0.2, 0.4, 0.3);
      cairo_pattern_add_color_stop_rgb(p, 1, 0.7, 0.5, 0.2);
      cairo_set_source(cr, p);
      cairo_rectangle(cr, -5, 110, sheetWidth + 10, 60);
      cairo_fill(cr);
      cairo_pattern_destroy(p);
      break;
    }
    case Content::bands: {
      // As SANE's test backend draws its colour pattern: dark reds, blues and greens.
      const double colours[][3] = {
          {0.33, 0.15, 0.15}, {0.11, 0.12, 0.48}, {0.15, 0.52, 0.15}, {0.49, 0.11, 0.12}};
      const double height = sheetHeight / 8;
      for (int band = 0; band < 8; ++band) {
        const double* c = colours[band % 4];
        cairo_set_source_rgb(cr, c[0], c[1], c[2]);
        // Eight bands of 297/8 = 37.125 mm. The first starts 5 mm above the sheet and is 5 mm
        // taller, so it still ends at 37.125. The last is 5 mm taller, so it ends 5 mm below the
        // sheet.
        cairo_rectangle(cr, -5, band * height - (band == 0 ? 5 : 0), sheetWidth + 10,
                        height + (band == 0 || band == 7 ? 5 : 0));
        cairo_fill(cr);
      }
      break;
    }
    case Content::fullText:
      cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
      // 56 baselines 4.5 mm apart: the last one is at 25 + 55 × 4.5 = 272.5 mm.
      for (int line = 0; line < 56; ++line) {
        text(cr, 25, 25 + line * 4.5,
             "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.");
      }
      break;
  }
}

}  // namespace

// Requires `rgb` to hold three bytes for each of width × height pixels. The weights 77, 150 and 29
// sum to 256, and adding 128 before the shift rounds. White stays white: (255 × 256 + 128) >> 8 =
// 255.
std::vector<unsigned char> Picture::gray() const {
  std::vector<unsigned char> out(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char* p = &rgb[3 * i];
    out[i] = static_cast<unsigned char>((p[0] * 77 + p[1] * 150 + p[2] * 29 + 128) >> 8);
  }
  return out;
}

// One bit a pixel, the first pixel in the top bit, set where the gray level is below 128. Each row
// takes `lineArtBytes()` bytes. For x = 10 the bit is in byte 1, with mask 0x80 >> 2 = 0x20.
std::vector<unsigned char> Picture::lineArt() const {
  const int bytes = lineArtBytes();
  std::vector<unsigned char> out(static_cast<std::size_t>(bytes) * height, 0);
  std::vector<unsigned char> levels = gray();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (levels[static_cast<std::size_t>(y) * width + x] < 128) {
        out[static_cast<std::size_t>(y) * bytes + x / 8] |=
            static_cast<unsigned char>(0x80 >> (x % 8));
      }
    }
  }
  return out;
}

// The pixel size follows from the millimetre size: at 300 dpi, 210 × 300 / 25.4 = 2480.3 rounds to
// 2480 and 297 × 300 / 25.4 = 3507.9 rounds to 3508. Gives nothing when the surface cannot be
// made, drawing fails, or the JPEG round trip fails.
std::optional<Picture> scanSheet(const Sheet& sheet, int dpi) {
  Picture picture;
  picture.width = static_cast<int>(std::lround(sheetWidth * dpi / 25.4));
  picture.height = static_cast<int>(std::lround(sheetHeight * dpi / 25.4));
  // The surface is released on every return.
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height),
      cairo_surface_destroy);
  // cairo reports a failed creation as a surface in an error state, not as null, so the status is
  // checked.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cairo_t* cr = cairo_create(surface.get());
  // Different dpi values or contents seed the generator differently.
  Random random(static_cast<std::uint64_t>(dpi) * 31 + static_cast<int>(sheet.content));

  cairo_scale(cr, dpi / 25.4, dpi / 25.4);
  colour(cr, sheet.backing);
  cairo_paint(cr);
  // The sheet, turned about its middle and moved along the feeder.
  cairo_translate(cr, sheetWidth / 2 + sheet.shift, sheetHeight / 2);
  cairo_rotate(cr, sheet.tilt * pi / 180);
  cairo_translate(cr, -sheetWidth / 2, -sheetHeight / 2);
  colour(cr, sheet.paper);
  cairo_rectangle(cr, 0, 0, sheetWidth, sheetHeight);
  cairo_fill(cr);
  if (sheet.fibres) fibres(cr, sheet.paper, random);
  if (sheet.shadows) shadows(cr);
  content(cr, sheet.content);
  // cairo's error state sticks, so a single check after all drawing covers every call. The context
  // is destroyed either way.
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  if (!drawn) return std::nullopt;

  // Paper texture and sensor noise on every sample.
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  // Drawn from tables of normal numbers, one draw a pixel: pages have tens of megapixels.
  const double deviation = sheet.noise + (sheet.fibres ? 3 : 0);
  // One `next()` a pixel indexes both tables. Its low 16 bits pick a grain value shared by all
  // three channels, at 0.6 of the deviation. The 5-bit fields at bits 16, 21 and 26 pick each
  // channel's own value, at 0.4 of it.
  std::vector<int> grain(65536), own(32);
  for (int& v : grain) v = static_cast<int>(std::lround(random.normal() * deviation * 0.6));
  for (int& v : own) v = static_cast<int>(std::lround(random.normal() * deviation * 0.4));
  for (int y = 0; y < picture.height; ++y) {
    // Rows can be longer than four bytes a pixel, so each row starts at a multiple of `stride`.
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    unsigned char* out = &picture.rgb[static_cast<std::size_t>(y) * picture.width * 3];
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t pixel = row[x], bits = random.next();
      const int shared = grain[bits & 0xFFFF];
      for (int c = 0; c < 3; ++c) {
        // An RGB24 pixel, read as a native 32-bit word, holds red in bits 16–23, green in 8–15 and
        // blue in 0–7; channel c is shifted by 16 − 8c.
        int v = static_cast<int>((pixel >> (16 - 8 * c)) & 0xFF) + shared +
                own[(bits >> (16 + 5 * c)) & 0x1F];
        out[3 * x + c] = static_cast<unsigned char>(std::clamp(v, 0, 255));
      }
    }
  }
  // The pixels are replaced by what decoding a JPEG of them gives, at the requested quality.
  if (sheet.jpeg) {
    std::vector<unsigned char> bytes;
    auto writer = qev::JpegWriter::toMemory(bytes);
    qev::JpegShape shape{.width = picture.width,
                         .height = picture.height,
                         .layout = qev::PixelLayout::rgb,
                         .density = dpi,
                         .quality = *sheet.jpeg};
    if (!writer->begin(shape).ok() ||
        !writer
             ->rows(picture.rgb.data(), static_cast<std::size_t>(picture.width) * 3, picture.height)
             .ok() ||
        !writer->finish().ok()) {
      return std::nullopt;
    }
    // Releases the writer, which writes into `bytes`, before those bytes are decoded.
    writer.reset();
    auto decoded = decode(bytes);
    if (!decoded) return std::nullopt;
    // Only the samples are replaced; the width and height stay as drawn.
    picture.rgb = std::move(decoded->rgb);
  }
  return picture;
}

}  // namespace qevtest
