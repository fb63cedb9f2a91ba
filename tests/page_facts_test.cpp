// What each `page` event tells of its page, through the real binary: its size and density as
// in the file, its mode, the sheet and side it came from in a duplex batch, and whether it is
// blank, from the fault backend's duplex feeder (fronts with content, backs blank) and SANE's
// test backend.

#include <gtest/gtest.h>

#include <string>

#include "testing/jpeg.h"
#include "testing/run.h"
#include "testing/sane_setup.h"
#include "testing/temp_dir.h"

namespace {

using nlohmann::json;

// The page events of a run that succeeded, each checked against its file.
std::vector<json> pages(const qevtest::Run& run, int density) {
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<json> found;
  for (const json& event : run.events) {
    if (event["event"] != "page") continue;
    SCOPED_TRACE(event.dump());
    auto info = qevtest::jpegInfo(event["file"]);
    if (!info) {
      ADD_FAILURE() << "no page at its file";
      continue;
    }
    EXPECT_EQ(event["width"], info->width);
    EXPECT_EQ(event["height"], info->height);
    EXPECT_EQ(event["dpi"], info->density);
    EXPECT_EQ(info->density, density);
    EXPECT_EQ(event["mode"], info->components == 3 ? "color" : "gray");
    found.push_back(event);
  }
  return found;
}

TEST(PageFacts, ADuplexBatchTellsSheetsSidesAndItsBlankBacks) {
  qevtest::FaultConfig config(
      "[device]\nname = duplex\ntype = sheetfed scanner\nsource = ADF Front, ADF Duplex\n"
      "frame = rgb\nresolution = int list 75 150 300\nsheets = 3\nimage = letter\n"
      "back-image = blank\n");
  qevtest::TempDir out;
  auto run = qevtest::qev(
      {"scan", "--device", "fault:duplex", "--out", out.path(), "--duplex", "--dpi", "150"},
      config.options());
  auto found = pages(run, 150);
  ASSERT_EQ(found.size(), 6u) << run.out;
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(found[i].dump());
    const bool back = i % 2 == 1;
    EXPECT_EQ(found[i]["sheet"], i / 2 + 1);
    EXPECT_EQ(found[i]["side"], back ? "back" : "front");
    EXPECT_EQ(found[i]["blank"], back);
    EXPECT_EQ(found[i]["mode"], "color");
    if (back) {
      EXPECT_EQ(found[i]["ink"], 0);
    } else {
      EXPECT_GT(found[i]["ink"], 1000);
    }
  }
  EXPECT_EQ(run.events.back(), (json{{"event", "done"}, {"pages", 6}}));
}

// One side of each sheet: the sheet is the page's number, and there is no side.
TEST(PageFacts, AOneSidedBatchCountsSheetsWithoutSides) {
  qevtest::FaultConfig config(
      "[device]\nname = simplex\ntype = sheetfed scanner\nsource = ADF Front, ADF Duplex\n"
      "frame = gray\nresolution = int list 75 150 300\nsheets = 2\nimage = letter\n");
  qevtest::TempDir out;
  auto run = qevtest::qev({"scan", "--device", "fault:simplex", "--out", out.path(), "--dpi", "75"},
                          config.options());
  auto found = pages(run, 75);
  ASSERT_EQ(found.size(), 2u) << run.out;
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i]["sheet"], i + 1);
    EXPECT_FALSE(found[i].contains("side"));
    EXPECT_EQ(found[i]["mode"], "gray");
    EXPECT_EQ(found[i]["blank"], false);
  }
}

// SANE's test backend: its pages' size and density are the file's, at each resolution; a
// flatbed page has no sheet.
TEST(PageFacts, TheTestBackendsPagesTellTheirFilesSize) {
  qevtest::SaneConfig config;
  for (const char* dpi : {"75", "150"}) {
    SCOPED_TRACE(dpi);
    for (const char* source : {"flatbed", "feeder"}) {
      SCOPED_TRACE(source);
      qevtest::TempDir out;
      auto run = qevtest::qev(
          {"scan", "--device", "test:0", "--out", out.path(), "--source", source, "--dpi", dpi},
          config.options());
      auto found = pages(run, std::stoi(dpi));
      ASSERT_FALSE(found.empty()) << run.out;
      for (std::size_t i = 0; i < found.size(); ++i) {
        if (std::string(source) == "flatbed") {
          EXPECT_FALSE(found[i].contains("sheet"));
        } else {
          EXPECT_EQ(found[i]["sheet"], i + 1);
        }
        EXPECT_FALSE(found[i].contains("side"));
        // The test backend's colour pattern covers its page with dark colours: all of it is
        // content, though no paper shows between.
        EXPECT_EQ(found[i]["blank"], false);
        EXPECT_TRUE(found[i]["ink"].is_number_integer());
      }
    }
  }
}

// simulate tells the same of its pages, and --blank makes every Nth one blank.
TEST(PageFacts, SimulatedPagesTellTheirSizeAndEveryNthIsBlank) {
  qevtest::TempDir out;
  auto run = qevtest::qev({"simulate", "--out", out.path(), "--pages", "5", "--blank", "2"});
  auto found = pages(run, 72);
  ASSERT_EQ(found.size(), 5u) << run.out;
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i]["width"], 744);
    EXPECT_EQ(found[i]["height"], 1039);
    EXPECT_EQ(found[i]["blank"], (i + 1) % 2 == 0);
    EXPECT_FALSE(found[i].contains("ink"));
    EXPECT_FALSE(found[i].contains("sheet"));
  }
  // A blank page is its colour alone: no text darkens it.
  auto blank = qevtest::decodeFile(found[1]["file"]);
  ASSERT_TRUE(blank);
  qev::Rgb first = blank->at(0, 0);
  for (int y = 0; y < blank->height; y += 7) {
    for (int x = 0; x < blank->width; x += 7) {
      qev::Rgb p = blank->at(x, y);
      ASSERT_NEAR(p.red, first.red, 3) << x << "," << y;
      ASSERT_NEAR(p.green, first.green, 3) << x << "," << y;
    }
  }
}

}  // namespace
