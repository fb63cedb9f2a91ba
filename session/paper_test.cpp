/*
 * Checks the `--size` parser, the list of named sizes that fit a unit, and the test for an area
 * that begins beyond a unit, each against cases whose results are written out.
 */
#include "session/paper.h"

#include <gtest/gtest.h>

namespace qev {
namespace {

TEST(ParseSize, ReadsNamesSizesAndOffsetsAndRefusesTheRest) {
  struct {
    const char* text;
    // Written as Area{x, y, width, height}: "100x50+20+30" gives x 20, y 30, width 100 and height
    // 50.
    std::optional<Area> area;
  } cases[] = {
      {"a4", Area{0, 0, 210, 297}},
      {"a5", Area{0, 0, 148, 210}},
      {"letter", Area{0, 0, 215.9, 279.4}},
      {"legal", Area{0, 0, 215.9, 355.6}},
      {"a3", Area{0, 0, 297, 420}},
      {"a6", Area{0, 0, 105, 148}},
      {"b5", Area{0, 0, 176, 250}},
      {"215.9x279.4", Area{0, 0, 215.9, 279.4}},
      {"100x50+20+30", Area{20, 30, 100, 50}},
      {"80x60+0+0", Area{0, 0, 80, 60}},
      {".5x2.", Area{0, 0, 0.5, 2}},
      {"10x10+1.25+0.75", Area{1.25, 0.75, 10, 10}},
      {"007x08", Area{0, 0, 7, 8}},
      // Names are written as listed.
      {"A4", std::nullopt},
      {"a4 ", std::nullopt},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"210", std::nullopt},
      {"210x", std::nullopt},
      {"x297", std::nullopt},
      {"210X297", std::nullopt},
      {"210x297+5", std::nullopt},
      {"210x297+5+", std::nullopt},
      {"210x297+5+5+5", std::nullopt},
      {"210x297-5-5", std::nullopt},
      {"-210x297", std::nullopt},
      {"0x297", std::nullopt},
      {"210x0", std::nullopt},
      {"210x297mm", std::nullopt},
      {"210,5x297", std::nullopt},
      {"2e2x297", std::nullopt},
      {"1..5x2", std::nullopt},
      {"inf x297", std::nullopt},
      {"210 x 297", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseSize(c.text);
    // A mismatch here is fatal for the case, so the members of an empty result are never read.
    ASSERT_EQ(got.has_value(), c.area.has_value());
    if (!got) continue;
    // The doubles are compared within four units in the last place, not exactly.
    EXPECT_DOUBLE_EQ(got->x, c.area->x);
    EXPECT_DOUBLE_EQ(got->y, c.area->y);
    EXPECT_DOUBLE_EQ(got->width, c.area->width);
    EXPECT_DOUBLE_EQ(got->height, c.area->height);
  }
}

TEST(SizesWithin, NamesTheSizesThatFitWhole) {
  using Names = std::vector<std::string_view>;
  // The test backend's glass, a Letter flatbed read back in fixed point, an A4 one.
  EXPECT_EQ(sizesWithin({200, 200}), (Names{"a6"}));
  // With the 0.05 slack, letter fits: 215.9 is within 215.8999 + 0.05 and 279.4 within 297.23.
  // Legal's 355.6 is too tall, and a3's 297 is too wide.
  EXPECT_EQ(sizesWithin({215.8999, 297.18}), (Names{"a4", "a5", "a6", "b5", "letter"}));
  // An exact A4 glass takes a4 with no slack to spare, but not letter, whose 215.9 is more than
  // 210.05.
  EXPECT_EQ(sizesWithin({210, 297}), (Names{"a4", "a5", "a6", "b5"}));
  // A zero glass fits no paper at all.
  EXPECT_EQ(sizesWithin({0, 0}), Names{});
}

TEST(Outside, OnlyAnAreaThatBeginsBeyondTheUnit) {
  EXPECT_FALSE(outside({0, 0, 500, 500}, {210, 297}));
  // The area starts at 200 and 290, before 209.95 and 296.95, so part of it lies on the unit
  // however far it runs.
  EXPECT_FALSE(outside({200, 290, 50, 50}, {210, 297}));
  // Here x = 210 is not below 210 - 0.05, so nothing of the area is on the glass.
  EXPECT_TRUE(outside({210, 0, 10, 10}, {210, 297}));
  EXPECT_TRUE(outside({0, 300, 10, 10}, {210, 297}));
}

}  // namespace
}  // namespace qev
