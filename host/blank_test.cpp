/*
 * Checks blank-page detection end to end. Each fixture sheet is drawn at one resolution, converted
 * to one mode, and pushed through a PageEncoder in buffer-sized pieces. The PageFacts the encoder
 * reports are then compared with the fixture's expected verdict and with the mode, size and
 * resolution that were sent. The JPEG written to the file is read back for its component count and
 * density. The suite repeats this for three resolutions and three modes, nine cases in all.
 */
#include "host/blank.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include "host/encoder.h"
#include "testing/jpeg.h"
#include "testing/pages.h"
#include "testing/temp_dir.h"

namespace qev {
namespace {

using qevtest::Content;
using qevtest::Picture;
using qevtest::Sheet;

// A sheet to draw and whether the detector must call it blank; `name` also labels failures through
// SCOPED_TRACE.
struct Fixture {
  const char* name;
  Sheet sheet;
  bool blank;
};

// Blank pages of every kind a scanner meets, and the least content that makes a page not blank.
const Fixture fixtures[] = {
    {"white", {}, true},
    {"white through a JPEG scanner", {.jpeg = 35}, true},
    {"gray recycled paper", {.paper = {198, 196, 190}, .fibres = true, .jpeg = 60}, true},
    {"yellowish paper", {.paper = {250, 238, 196}}, true},
    {"light blue form paper", {.paper = {204, 224, 247}}, true},
    {"white with feeder edge shadows",
     {.backing = {90, 90, 90}, .tilt = 0.7, .shift = 0.8, .shadows = true, .jpeg = 50},
     true},
    {"white with a dark strip along one edge, tilted",
     {.backing = {25, 25, 28}, .tilt = 1.5, .shift = 5, .jpeg = 50},
     true},
    {"recycled paper with shadows and a strip, tilted",
     {.paper = {198, 196, 190},
      .backing = {40, 40, 40},
      .tilt = -1.2,
      .shift = 3,
      .shadows = true,
      .fibres = true,
      .jpeg = 50},
     true},
    {"a single small dot of dust", {.content = Content::dust}, true},
    {"one handwritten word", {.content = Content::word}, false},
    {"a page number in a corner", {.content = Content::pageNumber}, false},
    {"a page number on recycled paper with shadows, tilted",
     {.paper = {198, 196, 190},
      .backing = {40, 40, 40},
      .tilt = 1.2,
      .shift = 2,
      .shadows = true,
      .fibres = true,
      .content = Content::pageNumber,
      .jpeg = 50},
     false},
    {"one line of 10-point text", {.content = Content::textLine}, false},
    {"one line of text on yellowish paper",
     {.paper = {250, 238, 196}, .content = Content::textLine},
     false},
    {"a signature", {.content = Content::signature}, false},
    {"a signature on light blue paper with shadows",
     {.paper = {204, 224, 247}, .shift = 1, .shadows = true, .content = Content::signature},
     false},
    {"a full page of text", {.content = Content::fullText, .jpeg = 75}, false},
    {"a photograph printed to both edges", {.content = Content::bleed}, false},
    {"dark colour bands over the whole page", {.content = Content::bands}, false},
};

enum class Mode { color, gray, bw };

// How a picture goes to the encoder in one mode: the frame's format, depth and line length, the
// scan mode the page is reported under, and the bytes pushed. `bytes` views either the picture's
// own RGB samples or this object's `converted` buffer, so it stays valid only while that storage
// lives.
struct Sent {
  FrameFormat format;
  int depth;
  int bytesPerLine;
  std::vector<unsigned char> converted;  // gray and black and white; colour is the picture's
  PixelType mode;
  std::span<const unsigned char> bytes;
};

Sent as(const Picture& picture, Mode mode) {
  Sent sent;
  switch (mode) {
    case Mode::color:
      // Colour is sent as the picture's RGB samples unchanged, three bytes a pixel, with nothing
      // converted.
      sent = {FrameFormat::rgb, 8, picture.width * 3, {}, PixelType::rgb};
      sent.bytes = picture.rgb;
      return sent;
    case Mode::gray:
      sent = {FrameFormat::gray, 8, picture.width, picture.gray(), PixelType::gray};
      break;
    case Mode::bw:
      // One bit a pixel, so the line length comes from the picture's line-art packing, not from
      // its width.
      sent = {FrameFormat::gray, 1, picture.lineArtBytes(), picture.lineArt(),
              PixelType::blackAndWhite};
      break;
  }
  // Set after the switch so that the span views the buffer now held in `sent`, and not the
  // temporary object it was assigned from.
  sent.bytes = sent.converted;
  return sent;
}

// The page as a scanner sends it through the host's encoder; what the encoder found of it.
std::optional<PageFacts> encode(const Sent& sent, const Picture& picture, int dpi,
                                const std::string& file) {
  std::optional<PageFacts> found;
  // Scanned in the page's mode, as a scan asks for it.
  PageEncoder encoder([&](const PageFacts& page) { found = page; }, {.mode = sent.mode});
  // The page is written to `file`, created or emptied; the resolution given here is the one the
  // test later expects as the JPEG's density.
  encoder.beginPage(Descriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
                    dpi);
  encoder.beginFrame({.format = sent.format,
                      .last = true,
                      .bytesPerLine = sent.bytesPerLine,
                      .pixels = picture.width,
                      .lines = picture.height,
                      .depth = sent.depth});
  // Each piece fills one encoder buffer or takes what is left, so a line may be split across two
  // pushes, as a scanner's reads would split it.
  for (std::size_t at = 0; at < sent.bytes.size();) {
    auto buffer = encoder.buffer();
    std::size_t n = std::min(buffer.size(), sent.bytes.size() - at);
    std::copy_n(sent.bytes.begin() + static_cast<long>(at), n, buffer.begin());
    encoder.push(std::move(buffer), n);
    at += n;
  }
  encoder.endFrame();
  encoder.endPage();
  // A failed finish yields no facts, and the caller's ASSERT_TRUE then ends that test case.
  if (!encoder.finish().ok()) return std::nullopt;
  return found;
}

const char* nameOf(Mode mode) {
  switch (mode) {
    case Mode::color:
      return "color";
    case Mode::gray:
      return "gray";
    case Mode::bw:
      break;
  }
  return "bw";
}

// One resolution and one mode a test, so that each stays short.
class BlankPages : public testing::TestWithParam<std::tuple<int, Mode>> {};

// Every fixture at every resolution and in every mode: clean blank pages are always blank,
// pages with content never. The ink figures are printed for the record.
TEST_P(BlankPages, AreToldFromPagesWithContent) {
  const auto [dpi, mode] = GetParam();
  qevtest::TempDir dir;
  const std::string file = dir.path() + "/page.jpg";
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    auto picture = qevtest::scanSheet(fixture.sheet, dpi);
    ASSERT_TRUE(picture) << "cairo could not draw the sheet";
    Sent sent = as(*picture, mode);
    auto page = encode(sent, *picture, dpi, file);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->blank, fixture.blank) << "ink " << page->ink;
    EXPECT_EQ(page->mode, sent.mode);
    EXPECT_EQ(page->width, picture->width);
    EXPECT_EQ(page->height, picture->height);
    EXPECT_EQ(page->dpi, dpi);
    // One line per fixture, including pages that pass, so that the margin between blank and
    // content can be read off the output.
    std::printf("%4d dpi %-5s %-56s %7lld %s\n", dpi, nameOf(mode), fixture.name,
                static_cast<long long>(page->ink), page->blank ? "blank" : "content");
    // The page as written.
    auto info = qevtest::jpegInfo(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->components, mode == Mode::color ? 3 : 1);
    EXPECT_EQ(info->density, dpi);
  }
}

// Test names join the two parameters, for example "300dpi_gray".
INSTANTIATE_TEST_SUITE_P(AtEveryResolutionAndMode, BlankPages,
                         testing::Combine(testing::Values(150, 300, 600),
                                          testing::Values(Mode::color, Mode::gray, Mode::bw)),
                         [](const testing::TestParamInfo<std::tuple<int, Mode>>& info) {
                           return std::to_string(std::get<0>(info.param)) + "dpi_" +
                                  nameOf(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace qev
