#include "host/encoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/pipes.h"
#include "testing/jpeg.h"

namespace qev {
namespace {

using qevtest::decode;

namespace fs = std::filesystem;

class PageEncoding : public testing::Test {
 protected:
  void TearDown() override { fs::remove_all(folder); }

  Descriptor create(const std::string& name) {
    return Descriptor(
        ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  }

  // Hands `bytes` over in pieces of `piece` bytes.
  void feed(PageEncoder& encoder, const std::vector<unsigned char>& bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      auto buffer = encoder.buffer();
      std::size_t n = std::min(piece, bytes.size() - at);
      std::copy_n(bytes.begin() + static_cast<long>(at), n, buffer.begin());
      encoder.push(std::move(buffer), n);
    }
  }

  // Encodes one page of a single frame and returns its file's bytes (none when it failed).
  std::vector<unsigned char> page(const Frame& frame, const std::vector<unsigned char>& bytes,
                                  PageStyle style = {}) {
    std::string name = "page" + std::to_string(++pages) + ".jpg";
    {
      PageEncoder encoder(record, style);
      encoder.beginPage(create(name), 200);
      encoder.beginFrame(frame);
      feed(encoder, bytes, 1000);
      encoder.endFrame();
      encoder.endPage();
      if (!encoder.finish().ok()) return {};
    }
    std::ifstream in(folder / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  int pages = 0;
  fs::path folder = [] {
    char name[] = "/tmp/qev-encoder-XXXXXX";
    return fs::path(mkdtemp(name));
  }();
  int delivered = 0;  // pages reported finished
  PageFacts last;     // what the last of them was
  PageEncoder::Delivered record = [this](const PageFacts& page) {
    ++delivered;
    last = page;
  };
};

// A page has the lines that came, split anywhere, up to the height announced: none is made up
// for a frame that ends early, and none is kept past the announced height.
TEST_F(PageEncoding, APageHasTheLinesSentAndNoMore) {
  struct Case {
    const char* name;
    std::size_t piece;
    int lines;          // announced; -1: unknown
    std::size_t bytes;  // sent, of lines of 11 bytes
    int height;         // of the page
  } cases[] = {
      {"one byte at a time", 1, 4, 44, 4},
      {"pieces across lines", 7, 4, 44, 4},
      {"two lines of four", 100, 4, 22, 2},
      {"two lines and a half of four", 100, 4, 27, 2},
      {"one line of four, a byte at a time", 1, 4, 11, 1},
      {"two lines of unknown height", 100, -1, 22, 2},
      {"six lines of four, the rest dropped", 100, 4, 66, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delivered = 0;
    std::string path = (folder / c.name).string();
    {
      PageEncoder encoder(record);
      encoder.beginPage(create(c.name), 150);
      encoder.beginFrame({FrameFormat::rgb, true, 11, 3, c.lines, 8});  // 2 bytes of padding
      feed(encoder, std::vector<unsigned char>(c.bytes, 128), c.piece);
      encoder.endFrame();
      encoder.endPage();
      EXPECT_TRUE(encoder.finish().ok());
    }
    EXPECT_EQ(delivered, 1);
    auto info = qevtest::jpegInfo(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 3);
    EXPECT_EQ(info->height, c.height);
    EXPECT_EQ(info->density, 150);
  }
}

// A frame that ends before its first whole line is no page: it fails, and the page after it
// is not written either.
TEST_F(PageEncoding, AFrameWithoutALineIsNoPage) {
  struct Case {
    const char* name;
    int lines;
    std::size_t bytes;
  } cases[] = {
      {"nothing of four lines", 4, 0},
      {"half a line of four", 4, 5},
      {"nothing of unknown height", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delivered = 0;
    PageEncoder encoder(record);
    encoder.beginPage(create(c.name), 150);
    encoder.beginFrame({FrameFormat::gray, true, 10, 10, c.lines, 8});
    feed(encoder, std::vector<unsigned char>(c.bytes, 128), 100);
    encoder.endFrame();
    encoder.endPage();
    std::string next = std::string(c.name) + " next";
    encoder.beginPage(create(next), 150);
    encoder.beginFrame({FrameFormat::gray, true, 10, 10, 1, 8});
    feed(encoder, std::vector<unsigned char>(10, 128), 100);
    encoder.endFrame();
    encoder.endPage();
    Outcome finished = encoder.finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().description, "Image size not supported by JPEG");
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(fs::file_size(folder / next), 0u);
  }
}

TEST_F(PageEncoding, AWriteFailureAbandonsThePageAndEveryLaterOne) {
  PageEncoder encoder(record);
  encoder.beginPage(Descriptor(::open("/dev/full", O_WRONLY | O_CLOEXEC)), 300);
  encoder.beginFrame({FrameFormat::gray, true, 600, 600, 600, 8});
  std::vector<unsigned char> noise(600 * 600);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 7919);
  feed(encoder, noise, PageEncoder::bufferSize);
  encoder.endFrame();
  encoder.endPage();
  encoder.beginPage(create("second.jpg"), 300);
  encoder.beginFrame({FrameFormat::gray, true, 10, 10, 10, 8});
  feed(encoder, std::vector<unsigned char>(100, 0), 100);
  encoder.endFrame();
  encoder.endPage();
  Outcome finished = encoder.finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().description, "No space left on device");
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(fs::file_size(folder / "second.jpg"), 0u);
}

// A page given up halfway is closed and never delivered, and the next page is whole. The
// aborted page is written into a pipe, whose reader sees its end once the encoder has closed
// it.
TEST_F(PageEncoding, AnAbortedPageIsClosedAndNeverDelivered) {
  Pipe pipe;
  ASSERT_TRUE(openPipe(pipe).ok());
  Descriptor reader = std::move(pipe.read);
  PageEncoder encoder(record);
  encoder.beginPage(std::move(pipe.write), 300);
  encoder.beginFrame({FrameFormat::gray, true, 10, 10, 10, 8});
  feed(encoder, std::vector<unsigned char>(50, 0), 50);
  encoder.abortPage();
  encoder.beginPage(create("next.jpg"), 300);
  encoder.beginFrame({FrameFormat::gray, true, 10, 10, 10, 8});
  feed(encoder, std::vector<unsigned char>(100, 0), 100);
  encoder.endFrame();
  encoder.endPage();
  EXPECT_TRUE(encoder.finish().ok());
  EXPECT_EQ(delivered, 1);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0) {
  }
  EXPECT_EQ(n, 0) << "the aborted page's descriptor is still open";
  auto info = qevtest::jpegInfo((folder / "next.jpg").string());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->height, 10);
}

TEST_F(PageEncoding, FramesOfUnknownHeightMakeTheSamePageAsFramesOfKnownHeight) {
  struct Case {
    const char* name;
    FrameFormat format;
    int depth;
    int bytesPerLine;  // of 600 pixels
  } cases[] = {
      {"gray", FrameFormat::gray, 8, 603},
      {"colour", FrameFormat::rgb, 8, 1801},
      {"colour of 16 bits", FrameFormat::rgb, 16, 3600},
      {"line art", FrameFormat::gray, 1, 75},
  };
  // Several bands of lines, the last one short.
  const int lines = 701;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(c.bytesPerLine) * lines);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<unsigned char>(i * 7919 / 13);
    Frame known{c.format, true, c.bytesPerLine, 600, lines, c.depth};
    Frame unknown = known;
    unknown.lines = -1;
    auto want = page(known, bytes);
    auto got = page(unknown, bytes);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got == want);
    auto image = decode(got);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 600);
    EXPECT_EQ(image->height, lines);
    EXPECT_EQ(image->xDensity, 200);
  }
}

TEST_F(PageEncoding, ThreePassPlanesMakeOneColourPage) {
  PageEncoder encoder(record);
  std::string path = (folder / "page.jpg").string();
  encoder.beginPage(create("page.jpg"), 300);
  const FrameFormat planes[] = {FrameFormat::red, FrameFormat::green, FrameFormat::blue};
  const unsigned char levels[] = {200, 100, 50};
  // The blue plane ends early: a line needs all three colours, so the page is as long as it.
  const int lines[] = {50, 50, 45};
  for (int c = 0; c < 3; ++c) {
    encoder.beginFrame({planes[c], c == 2, 40, 40, c == 1 ? -1 : 50, 8});
    feed(encoder, std::vector<unsigned char>(static_cast<std::size_t>(40 * lines[c]), levels[c]),
         333);
    encoder.endFrame();
  }
  encoder.endPage();
  EXPECT_TRUE(encoder.finish().ok());
  EXPECT_EQ(delivered, 1);
  std::ifstream in(path, std::ios::binary);
  auto image = decode({std::istreambuf_iterator<char>(in), {}});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 40);
  EXPECT_EQ(image->height, 45);
  Rgb pixel = image->at(20, 25);
  EXPECT_NEAR(pixel.red, 200, 3);
  EXPECT_NEAR(pixel.green, 100, 3);
  EXPECT_NEAR(pixel.blue, 50, 3);
}

// Gray and black and white pages from every frame: one component, the luma of colour, and
// black or white cut at the middle of the range.
TEST_F(PageEncoding, PagesTakeTheModeAskedForFromEveryFrame) {
  // A line of four pixels: colours whose luma is 29, 76, 150 and 226 (blue, red, green, white
  // less a little), repeated over eight lines.
  const std::vector<unsigned char> colours = {0, 0, 255, 255, 0, 0, 0, 255, 0, 226, 226, 226};
  const std::vector<unsigned char> grays = {29, 76, 150, 226};
  auto lines = [](const std::vector<unsigned char>& line) {
    std::vector<unsigned char> out;
    for (int i = 0; i < 8; ++i) out.insert(out.end(), line.begin(), line.end());
    return out;
  };
  // The same in 16 bits (the machine's order), and as one bit a pixel: set, clear, set, clear.
  std::vector<unsigned char> deep;
  for (unsigned char g : grays) {
    std::uint16_t v = static_cast<std::uint16_t>(g * 257);
    unsigned char b[2];
    std::memcpy(b, &v, 2);
    deep.insert(deep.end(), b, b + 2);
  }
  struct Case {
    const char* name;
    PixelType mode;
    Frame frame;
    std::vector<unsigned char> line;
    std::vector<int> want;  // the pixels of a line, each within a few levels
  } cases[] = {
      {"gray from colour",
       PixelType::gray,
       {FrameFormat::rgb, true, 12, 4, 8, 8},
       colours,
       {29, 76, 150, 226}},
      {"gray as it came",
       PixelType::gray,
       {FrameFormat::gray, true, 4, 4, 8, 8},
       grays,
       {29, 76, 150, 226}},
      {"gray from 16 bits",
       PixelType::gray,
       {FrameFormat::gray, true, 8, 4, 8, 16},
       deep,
       {29, 76, 150, 226}},
      {"black and white from colour",
       PixelType::blackAndWhite,
       {FrameFormat::rgb, true, 12, 4, 8, 8},
       colours,
       {0, 0, 255, 255}},
      {"black and white from gray",
       PixelType::blackAndWhite,
       {FrameFormat::gray, true, 4, 4, 8, 8},
       grays,
       {0, 0, 255, 255}},
      {"black and white from 16 bits",
       PixelType::blackAndWhite,
       {FrameFormat::gray, true, 8, 4, 8, 16},
       deep,
       {0, 0, 255, 255}},
      {"black and white from one bit: a set bit is black",
       PixelType::blackAndWhite,
       {FrameFormat::gray, true, 1, 4, 8, 1},
       {0xA0},
       {0, 255, 0, 255}},
      {"colour stays colour", PixelType::rgb, {FrameFormat::rgb, true, 12, 4, 8, 8}, colours, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = page(c.frame, lines(c.line), {.mode = c.mode, .quality = 100});
    auto image = decode(got);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->height, 8);
    EXPECT_EQ(image->components, c.want.empty() ? 3 : 1);
    for (std::size_t x = 0; x < c.want.size(); ++x) {
      // JPEG keeps sharp steps between neighbours only roughly, even at quality 100.
      EXPECT_NEAR(image->at(static_cast<int>(x), 4).red, c.want[x], 12) << x;
    }
  }
}

TEST_F(PageEncoding, ThreePassPlanesMakeAGrayPage) {
  PageEncoder encoder(record, {.mode = PixelType::gray});
  std::string path = (folder / "gray.jpg").string();
  encoder.beginPage(create("gray.jpg"), 300);
  const FrameFormat planes[] = {FrameFormat::red, FrameFormat::green, FrameFormat::blue};
  const unsigned char levels[] = {200, 100, 50};
  for (int c = 0; c < 3; ++c) {
    encoder.beginFrame({planes[c], c == 2, 16, 16, 16, 8});
    feed(encoder, std::vector<unsigned char>(16 * 16, levels[c]), 100);
    encoder.endFrame();
  }
  encoder.endPage();
  EXPECT_TRUE(encoder.finish().ok());
  EXPECT_EQ(last.mode, PixelType::gray);
  auto image = qevtest::decodeFile(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->components, 1);
  // 0.299 * 200 + 0.587 * 100 + 0.114 * 50
  EXPECT_NEAR(image->at(8, 8).red, 124, 2);
}

TEST_F(PageEncoding, TheQualityIsTheOneAsked) {
  std::vector<unsigned char> bytes(64 * 64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 31);
  Frame frame{FrameFormat::gray, true, 64, 64, 64, 8};
  auto low = page(frame, bytes, {.quality = 10});
  auto usual = page(frame, bytes);
  auto high = page(frame, bytes, {.quality = 100});
  EXPECT_LT(low.size(), usual.size());
  EXPECT_LT(usual.size(), high.size());
}

}  // namespace
}  // namespace qev
