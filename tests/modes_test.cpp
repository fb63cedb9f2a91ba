// `scan --mode`, `--size` and `--quality` through the real binary: one-component pages from
// every frame a scanner sends for gray and black and white (SANE's test backend, and the
// fault backend where the frames must be of a kind the test backend does not send), lineart's
// polarity, the areas set on flatbeds and feeders, and the quality in the file's tables. The
// mode names of real backends are in tests/backends_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "testing/files.h"
#include "testing/jpeg.h"
#include "testing/run.h"
#include "testing/sane_setup.h"
#include "testing/temp_dir.h"

namespace {

using qevtest::jpegInfo;

// A run with its page files and what the fault backend recorded.
struct Scanned {
  std::unique_ptr<qevtest::TempDir> out = std::make_unique<qevtest::TempDir>();
  qevtest::Run run;
  std::vector<std::string> files;
  std::vector<std::string> record;  // without `devices`
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l != "devices") out.push_back(l);
  }
  return out;
}

// Scans the fault device `conf` describes (named `s`, recording) with `args` added.
Scanned faultScan(const std::string& conf, const std::vector<std::string>& args) {
  qevtest::TempDir dir;
  qevtest::FaultConfig config("[device]\nname = s\nrecord = " + (dir / "record") + "\n" + conf);
  Scanned s;
  std::vector<std::string> all = {"scan", "--device", "fault:s", "--out", s.out->path()};
  all.insert(all.end(), args.begin(), args.end());
  s.run = qevtest::qev(all, config.options());
  s.files = qevtest::pageFiles(s.run);
  s.record = lines(qevtest::readFile(dir / "record"));
  return s;
}

// Pixels by gray value: black (below 64), white (from 192 on) and between.
struct Tones {
  std::size_t black = 0, between = 0, white = 0;
};

Tones tonesOf(const std::string& file) {
  Tones t;
  auto image = qevtest::decodeFile(file);
  if (!image) {
    ADD_FAILURE() << "no image: " << file;
    return t;
  }
  for (std::size_t i = 0; i < image->rgb.size(); i += 3) {
    unsigned char v = image->rgb[i];
    (v < 64 ? t.black : v >= 192 ? t.white : t.between)++;
  }
  return t;
}

TEST(Modes, TheTestScannerGivesOneComponentPagesInGrayAndInBlackAndWhite) {
  qevtest::SaneConfig config;
  struct Case {
    const char* mode;
    int components;
  } cases[] = {{"gray", 1}, {"bw", 1}, {"color", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    qevtest::TempDir out;
    auto run = qevtest::qev({"scan", "--device", "test:0", "--out", out.path(), "--source",
                             "flatbed", "--dpi", "100", "--mode", c.mode},
                            config.options());
    EXPECT_EQ(run.status, 0) << run.out;
    auto files = qevtest::pageFiles(run);
    ASSERT_EQ(files.size(), 1u) << run.out;
    auto info = jpegInfo(files[0]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->components, c.components);
    EXPECT_EQ(info->width, 787);  // the whole 200 mm glass
    EXPECT_EQ(info->height, 787);
    if (std::string(c.mode) == "bw") {
      // The test scanner's one-bit frames: black and white, but for the blur of the edges.
      Tones t = tonesOf(files[0]);
      EXPECT_GT(t.black, 0u);
      EXPECT_GT(t.white, 0u);
      EXPECT_LT(t.between * 50, t.black + t.white) << t.between;
    }
  }
}

TEST(Modes, EveryFrameKindBecomesAPageOfTheModeAskedFor) {
  struct Case {
    const char* name;
    std::string conf;  // the flatbed's lines
    const char* mode;
    std::string modeSet, depthSet;  // in the record; "" when not set
    int components;
    // Black and white pages: "white", "black" or "both" (bands of each, nothing between).
    std::string tones;
  } cases[] = {
      {"gray frames", "mode = Lineart, Gray, Color\n", "gray", "Gray", "", 1, ""},
      {"16-bit gray frames", "mode = Gray, Color\ndepth-option = 16, 8\ndepth = 16\n", "gray",
       "Gray", "8", 1, ""},
      // escl sends colour frames even in its gray mode.
      {"colour frames in gray mode", "mode = Gray, Color\nframe = rgb\n", "gray", "Gray", "", 1,
       ""},
      {"gray made from colour", "mode = Color\n", "gray", "Color", "", 1, ""},
      {"brother's gray", "mode = Black & White, Gray[Error Diffusion], True Gray, 24bit Color\n",
       "gray", "True Gray", "", 1, ""},
      // A set bit is black: a lineart frame of clear bits is a white page, of set bits a black
      // one.
      {"lineart of clear bits", "mode = Lineart, Gray, Color\nfill = 0\n", "bw", "Lineart", "", 1,
       "white"},
      {"lineart of set bits", "mode = Lineart, Gray, Color\nfill = 255\n", "bw", "Lineart", "", 1,
       "black"},
      {"brother's black and white",
       "mode = Gray[Error Diffusion], Black & White, True Gray\nfill = 0\n", "bw", "Black & White",
       "", 1, "white"},
      // No lineart (and never the dithered mode): gray, cut at the middle; the pattern's gray
      // rises along each line, so the page is bands of black and white.
      {"black and white from gray", "mode = Halftone, Gray, Color\n", "bw", "Gray", "", 1, "both"},
      {"black and white from one-bit gray", "mode = Gray, Color\ndepth-option = 8, 1\nfill = 0\n",
       "bw", "Gray", "1", 1, "white"},
      {"black and white from colour frames in gray mode", "mode = Gray, Color\nframe = rgb\n", "bw",
       "Gray", "", 1, "both"},
      {"black and white from 16-bit gray", "mode = Gray, Color\ndepth = 16\nfill = 200\n", "bw",
       "Gray", "", 1, "white"},
      {"colour, as ever", "mode = Lineart, Gray, Color\n", "color", "Color", "", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = faultScan("source = Flatbed\narea = 25.4 25.4\nresolution = int list 100\n" + c.conf,
                       {"--source", "flatbed", "--mode", c.mode});
    EXPECT_EQ(s.run.status, 0) << s.run.out;
    ASSERT_EQ(s.files.size(), 1u) << s.run.out;
    auto info = jpegInfo(s.files[0]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->components, c.components);
    EXPECT_EQ(info->width, 100);  // an inch at 100 dpi
    EXPECT_EQ(info->height, 100);
    std::string mode, depth;
    for (const auto& l : s.record) {
      if (l.starts_with("mode=")) mode = l.substr(5);
      if (l.starts_with("depth=")) depth = l.substr(6);
    }
    EXPECT_EQ(mode, c.modeSet);
    EXPECT_EQ(depth, c.depthSet);
    if (c.tones.empty()) continue;
    Tones t = tonesOf(s.files[0]);
    if (c.tones == "white") {
      EXPECT_EQ(t.white, 100u * 100u);
    }
    if (c.tones == "black") {
      EXPECT_EQ(t.black, 100u * 100u);
    }
    if (c.tones == "both") {
      EXPECT_GT(t.black, 2000u);
      EXPECT_GT(t.white, 2000u);
      EXPECT_LT(t.between * 20, t.black + t.white) << t.between;
    }
  }
}

// The area options as the scan set them, after its source (selecting a unit sets the page size
// too), in the order they were set.
std::vector<std::string> areaSet(const std::vector<std::string>& record) {
  std::vector<std::string> out;
  auto from = std::find_if(record.rbegin(), record.rend(),
                           [](const std::string& l) { return l.starts_with("source="); });
  for (const auto& l : std::vector<std::string>(from.base(), record.end())) {
    for (const char* name : {"page-width=", "page-height=", "tl-x=", "tl-y=", "br-x=", "br-y="}) {
      if (l.starts_with(name)) out.push_back(l);
    }
  }
  return out;
}

TEST(Sizes, FlatbedsAndFeedersGetTheAreaAsked) {
  using Lines = std::vector<std::string>;
  const std::string flatbed =
      "source = Flatbed\narea = 215.9 297.2\nresolution = int list 100\nmode = Color\n";
  const std::string feeder =
      "source = Flatbed, ADF\nfeeder-area = 215.9 355.6\nresolution = int list 100\n"
      "mode = Color\npages = 1\n";
  struct Case {
    const char* name;
    std::string conf;
    std::vector<std::string> args;
    Lines set;
    int width, height;  // of the page, at 100 dpi
  } cases[] = {
      {"an A5 sheet on the glass",
       flatbed,
       {"--source", "flatbed", "--size", "a5"},
       {"tl-x=0", "tl-y=0", "br-x=148", "br-y=210"},
       583,
       827},
      {"a photo in a corner of the glass",
       flatbed,
       {"--source", "flatbed", "--size", "100x50+20+30.5"},
       {"tl-x=20", "tl-y=30.5", "br-x=120", "br-y=80.5"},
       394,
       197},
      // Larger than the glass: cut to it, by qev, also where the backend refuses what lies
      // beyond its range (hpaio).
      {"A3 on an A4 glass",
       flatbed,
       {"--source", "flatbed", "--size", "a3"},
       {"tl-x=0", "tl-y=0", "br-x=215.9", "br-y=297.2"},
       850,
       1170},
      {"A3 on an A4 glass that refuses what lies beyond",
       flatbed + "refuse-outside = yes\n",
       {"--source", "flatbed", "--size", "a3"},
       {"tl-x=0", "tl-y=0", "br-x=215.9", "br-y=297.2"},
       850,
       1170},
      {"an area that runs off the glass",
       flatbed,
       {"--source", "flatbed", "--size", "100x100+200+250"},
       {"tl-x=200", "tl-y=250", "br-x=215.9", "br-y=297.2"},
       63,
       186},
      // A feeder without a page size: from its left edge, as SANE's frontends do.
      {"an A5 sheet in a feeder",
       feeder,
       {"--size", "a5"},
       {"tl-x=0", "tl-y=0", "br-x=148", "br-y=210"},
       583,
       827},
      // One that says how it aligns its sheets (airscan): the window goes where the sheet is.
      {"an A5 sheet in a feeder that centres it",
       feeder + "option = adf-justification-x string center\n",
       {"--size", "a5"},
       {"tl-x=33.95", "tl-y=0", "br-x=181.95", "br-y=210"},
       583,
       827},
      {"an A5 sheet in a feeder that aligns right",
       feeder + "option = adf-justification-x string right\n",
       {"--size", "a5"},
       {"tl-x=67.9", "tl-y=0", "br-x=215.9", "br-y=210"},
       583,
       827},
      // A page size (fujitsu, canon_dr): set first, to the sheet, which the backend centres.
      {"an A5 sheet in a feeder with a page size",
       "source = Flatbed, ADF Front\npage-size = yes\nfeeder-area = 221 863.6\n"
       "resolution = int list 100\nmode = Color\npages = 1\n",
       {"--size", "a5"},
       {"page-width=148", "page-height=210", "tl-x=0", "tl-y=0", "br-x=148", "br-y=210"},
       583,
       827},
      {"a legal sheet in a feeder with a page size",
       "source = Flatbed, ADF Front\npage-size = yes\nfeeder-area = 221 863.6\n"
       "resolution = int list 100\nmode = Color\npages = 1\n",
       {"--size", "legal"},
       {"page-width=215.9", "page-height=355.6", "tl-x=0", "tl-y=0", "br-x=215.9", "br-y=355.6"},
       850,
       1400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = faultScan(c.conf, c.args);
    EXPECT_EQ(s.run.status, 0) << s.run.out;
    ASSERT_EQ(s.files.size(), 1u) << s.run.out;
    // What the backend took may be rounded to its fixed point; the record shows what was
    // asked, and nothing was refused.
    EXPECT_EQ(areaSet(s.record), c.set);
    for (const auto& l : s.record) EXPECT_EQ(l.find('['), std::string::npos) << l;
    auto info = jpegInfo(s.files[0]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
  }
}

TEST(Sizes, AnAreaWhollyOutsideTheUnitIsRefusedBeforeAnythingIsScanned) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"right of the glass",
       {"--source", "flatbed", "--size", "10x10+216+0"},
       "The scanner did not take the settings: The area lies beyond the flatbed's 215.9 x 297.2 "
       "mm."},
      {"below the feeder's longest sheet",
       {"--size", "10x10+0+400"},
       "The scanner did not take the settings: The area lies beyond the feeder's 215.9 x 355.6 "
       "mm."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = faultScan(
        "source = Flatbed, ADF\narea = 215.9 297.2\nfeeder-area = 215.9 355.6\nmode = Color\n",
        c.args);
    EXPECT_EQ(s.run.status, 1);
    ASSERT_EQ(s.run.events.size(), 2u) << s.run.out;
    EXPECT_EQ(
        s.run.events[1],
        (nlohmann::json{{"event", "error"}, {"code", "settings_refused"}, {"message", c.message}}));
    EXPECT_EQ(std::count(s.record.begin(), s.record.end(), "start"), 0);
  }
}

// An area the backend takes but leaves empty (hp5590 would fail only when the scan starts).
TEST(Sizes, AnAreaTheBackendLeavesEmptyIsRefused) {
  auto s = faultScan("source = Flatbed\narea = 215.9 297.2\nmode = Color\nfail = set br-y INVAL\n",
                     {"--source", "flatbed", "--size", "a5"});
  EXPECT_EQ(s.run.status, 1);
  ASSERT_FALSE(s.run.events.empty());
  EXPECT_EQ(s.run.events.back(), (nlohmann::json{{"event", "error"},
                                                 {"code", "settings_refused"},
                                                 {"message",
                                                  "The scanner did not take the settings: "
                                                  "Invalid argument"}}));
  EXPECT_EQ(std::count(s.record.begin(), s.record.end(), "start"), 0);
}

// The luminance table's first value (the DC term) of the file: libjpeg's base value 16
// scaled for the quality as jpeg_set_quality scales it.
int dcQuantiser(const std::string& file) {
  std::string bytes = qevtest::readFile(file);
  auto at = bytes.find("\xFF\xDB");
  if (at == std::string::npos || at + 5 >= bytes.size()) return -1;
  // Length (2), precision and table number (1), then 64 values in zigzag order.
  return static_cast<unsigned char>(bytes[at + 5]);
}

int expectedDc(int quality) {
  int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  return std::clamp((16 * scale + 50) / 100, 1, 255);
}

TEST(Quality, ShowsInTheQuantisationTablesOfScannedAndSimulatedPages) {
  qevtest::SaneConfig config;
  for (const char* quality : {"", "1", "30", "100"}) {
    SCOPED_TRACE(quality);
    int q = *quality ? std::stoi(quality) : 85;
    std::vector<std::string> more;
    if (*quality) more = {"--quality", quality};
    qevtest::TempDir scanned, simulated;
    std::vector<std::string> scan = {"scan",     "--device", "test:0", "--out", scanned.path(),
                                     "--source", "flatbed",  "--dpi",  "50"};
    scan.insert(scan.end(), more.begin(), more.end());
    auto run = qevtest::qev(scan, config.options());
    ASSERT_EQ(qevtest::pageFiles(run).size(), 1u) << run.out;
    EXPECT_EQ(dcQuantiser(qevtest::pageFiles(run)[0]), expectedDc(q));
    std::vector<std::string> simulate = {"simulate", "--out", simulated.path(), "--pages", "1"};
    simulate.insert(simulate.end(), more.begin(), more.end());
    auto test = qevtest::qev(simulate);
    ASSERT_EQ(qevtest::pageFiles(test).size(), 1u) << test.out;
    EXPECT_EQ(dcQuantiser(qevtest::pageFiles(test)[0]), expectedDc(q));
  }
}

TEST(Modes, SimulateWritesGrayAndBlackAndWhiteTestPages) {
  for (const char* mode : {"gray", "bw"}) {
    SCOPED_TRACE(mode);
    qevtest::TempDir out;
    auto run = qevtest::qev({"simulate", "--out", out.path(), "--pages", "2", "--mode", mode});
    EXPECT_EQ(run.status, 0) << run.out;
    auto files = qevtest::pageFiles(run);
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files) {
      auto info = jpegInfo(f);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->components, 1);
      EXPECT_EQ(info->width, 744);
      EXPECT_EQ(info->height, 1039);
    }
    Tones t = tonesOf(files[0]);
    if (std::string(mode) == "bw") {
      // A light page with black letters.
      EXPECT_GT(t.black, 1000u);
      EXPECT_LT(t.between * 50, t.black + t.white) << t.between;
    }
  }
}

}  // namespace
