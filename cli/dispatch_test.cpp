/*
 * Tests dispatch by setting an argument list and running dispatch with Commands whose lambdas only
 * record what they are handed. Dispatched does the whole run in its constructor, through
 * Capture::endOf, and keeps which command was reached, its values, the events written and the
 * status. Each test is a table of argument lists. Together they pin down the defaults, the
 * fallback to a default when a number does not parse, the first of a repeated option winning, an
 * option word taken as a value, and usage errors giving exactly one error event and status 1.
 */
#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/args.h"
#include "testing/capture.h"

namespace qev {
namespace {

// Runs dispatch on an argument list and records which command it reached, with what.
struct Dispatched {
  // Stays empty when dispatch ends through fail before any command is called; the usage-error test
  // relies on that.
  std::string command;  // "simulate", "list", "scan", "show" or "" when it ended first
  std::string out;
  std::int64_t pages = 0;
  PageStyle style;          // of `simulate`
  // Starts at -1, not 0, so a case expecting 0 shows that simulate really passed 0 rather than
  // never being reached.
  std::int64_t blank = -1;  // of `simulate`
  double wait = 0;
  ScanRequest scan;
  std::string device;  // of `show`
  qevtest::Capture capture;
  // Binds to the vector inside `capture`, which is declared above and so already built when this
  // member is initialised.
  std::vector<nlohmann::json>& events = capture.events;
  // The status endOf reports for the run; every usage error gives 1.
  std::optional<int> status;

  // dispatch runs inside this constructor, so the argument views only need to outlive the
  // constructor call.
  explicit Dispatched(std::vector<std::string_view> args) {
    setArgs(args);
    Commands commands{
        .simulate =
            [this](const std::string& o, std::int64_t p, const PageStyle& s, std::int64_t b) {
              // Each lambda copies its arguments into the members, so the test reads them after
              // dispatch has ended.
              command = "simulate";
              out = o;
              pages = p;
              style = s;
              blank = b;
            },
        .list =
            [this](double w) {
              command = "list";
              wait = w;
            },
        .scan =
            [this](const ScanRequest& r) {
              command = "scan";
              scan = r;
            },
        .show =
            [this](const std::string& d) {
              command = "show";
              device = d;
            },
    };
    // endOf runs dispatch so that an ending through fail is caught and its status kept, and the
    // test goes on to its checks.
    status = qevtest::Capture::endOf([&] { dispatch(commands); });
  }
};

// Pages are not range-checked: 0 and -3 pass unchanged and "+7" parses to 7. "abc" and
// 9223372036854775808, one past the largest int64, fail to parse, so the default 4 is used. Of two
// --pages the first wins, and --blank as the last argument counts as absent, giving 0.
TEST(Dispatch, SimulateReadsOutAndPages) {
  struct {
    std::vector<std::string_view> args;
    std::int64_t pages;
    // Defaults to 0, the value dispatch uses when --blank is absent or unparsable.
    std::int64_t blank = 0;
  } cases[] = {
      {{"qev", "simulate", "--out", "o"}, 4},
      {{"qev", "simulate", "--out", "o", "--pages", "abc"}, 4},
      {{"qev", "simulate", "--out", "o", "--pages", "+7"}, 7},
      {{"qev", "simulate", "--out", "o", "--pages", "0"}, 0},
      {{"qev", "simulate", "--out", "o", "--pages", "-3"}, -3},
      {{"qev", "simulate", "--out", "o", "--pages", "9223372036854775808"}, 4},
      {{"qev", "simulate", "--pages", "2", "--out", "o", "--pages", "9"}, 2},
      {{"qev", "simulate", "--out", "o", "--blank", "3"}, 4, 3},
      {{"qev", "simulate", "--out", "o", "--blank", "x"}, 4, 0},
      {{"qev", "simulate", "--out", "o", "--blank"}, 4, 0},
  };
  for (const auto& c : cases) {
    // Prints the argument list with any failure, so the failing row is known.
    SCOPED_TRACE(testing::PrintToString(c.args));
    Dispatched o(c.args);
    EXPECT_EQ(o.command, "simulate");
    EXPECT_EQ(o.out, "o");
    EXPECT_EQ(o.pages, c.pages);
    EXPECT_EQ(o.blank, c.blank);
  }
}

// A value must parse whole: "1,5" and "1 " fall back to 4. Negative and zero waits pass. nan, both
// infinities and 1e999, which overflows a double, fail the finite check or the parse and give 4,
// while 1e300 is finite and kept. Options of other commands are ignored.
TEST(Dispatch, ListReadsOnlyItsWait) {
  struct {
    std::vector<std::string_view> args;
    double wait;
  } cases[] = {
      {{"qev", "list"}, 4.0},
      {{"qev", "list", "--wait", "0.5"}, 0.5},
      {{"qev", "list", "--wait", "1,5"}, 4.0},
      {{"qev", "list", "--wait", "1 "}, 4.0},
      {{"qev", "list", "--wait", "-1"}, -1.0},
      {{"qev", "list", "--wait", "0"}, 0.0},
      {{"qev", "list", "--wait", "nan"}, 4.0},
      {{"qev", "list", "--wait", "inf"}, 4.0},
      {{"qev", "list", "--wait", "-inf"}, 4.0},
      {{"qev", "list", "--wait", "1e999"}, 4.0},
      {{"qev", "list", "--wait", "1e300"}, 1e300},
      {{"qev", "list", "--device", "x", "--out", "y"}, 4.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Dispatched o(c.args);
    EXPECT_EQ(o.command, "list");
    EXPECT_EQ(o.wait, c.wait);
  }
}

// Defaults are feeder, no duplex, 300 dpi and no progress. --source takes the next argument even
// when it is "--progress" or "--duplex", and that word is still seen as a flag. " 600", "600dpi"
// and "6e2" fall back to 300, -5 passes, and --duplex takes no value, so "no" after it is ignored.
TEST(Dispatch, ScanReadsItsOptionsWithDefaults) {
  struct {
    std::vector<std::string_view> args;
    std::string source;
    bool duplex;
    std::int64_t dpi;
    bool progress = false;
  } cases[] = {
      {{"qev", "scan", "--device", "d", "--out", "o"}, "feeder", false, 300},
      {{"qev", "scan", "--device", "d", "--out", "o", "--progress"}, "feeder", false, 300, true},
      {{"qev", "scan", "--progress", "--device", "d", "--out", "o", "--dpi", "75"},
       "feeder",
       false,
       75,
       true},
      {{"qev", "scan", "--device", "d", "--out", "o", "--source", "--progress"},
       "--progress",
       false,
       300,
       true},
      {{"qev", "scan", "--device", "d", "--out", "o", "--source", "flatbed", "--dpi", "600"},
       "flatbed",
       false,
       600},
      {{"qev", "scan", "--device", "d", "--out", "o", "--source", "--dpi", "600"},
       "--dpi",
       false,
       600},
      {{"qev", "scan", "--device", "d", "--out", "o", "--dpi", " 600"}, "feeder", false, 300},
      {{"qev", "scan", "--device", "d", "--out", "o", "--dpi", "600dpi"}, "feeder", false, 300},
      {{"qev", "scan", "--device", "d", "--out", "o", "--dpi", "6e2"}, "feeder", false, 300},
      {{"qev", "scan", "--device", "d", "--out", "o", "--dpi", "-5"}, "feeder", false, -5},
      {{"qev", "scan", "--device", "d", "--out", "o", "--dpi", "600", "--dpi", "150"},
       "feeder",
       false,
       600},
      {{"qev", "scan", "--device", "d", "--out", "o", "--duplex", "no"}, "feeder", true, 300},
      {{"qev", "scan", "--device", "d", "--out", "o", "--source", "--duplex"},
       "--duplex",
       true,
       300},
      {{"qev", "scan", "--device", "d", "--out", "o", "--source", ""}, "", false, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Dispatched o(c.args);
    ASSERT_EQ(o.command, "scan");
    EXPECT_EQ(o.scan.device, "d");
    EXPECT_EQ(o.scan.out, "o");
    EXPECT_EQ(o.scan.source, c.source);
    EXPECT_EQ(o.scan.duplex, c.duplex);
    EXPECT_EQ(o.scan.dpi, c.dpi);
    EXPECT_EQ(o.scan.progress, c.progress);
  }
}

// The mode, the size and the quality: the same words for scan and simulate (no size there).
TEST(Dispatch, ModeSizeAndQualityAreRead) {
  // Each row's options are appended to a scan and to a simulate command line. The size is checked
  // only for scan, since simulate reads no --size. Area lists x, y, width, height: a5 is 148 by
  // 210 at the origin, and "100x50+20+30" is width 100, height 50 at x 20, y 30. "+040" gives
  // quality 40.
  struct {
    std::vector<std::string_view> options;
    PixelType mode;
    int quality;
    std::optional<Area> size;
  } cases[] = {
      {{}, PixelType::rgb, 85, std::nullopt},
      {{"--mode", "gray"}, PixelType::gray, 85, std::nullopt},
      {{"--mode", "bw", "--quality", "1"}, PixelType::blackAndWhite, 1, std::nullopt},
      {{"--mode", "color", "--quality", "100"}, PixelType::rgb, 100, std::nullopt},
      {{"--quality", "+040"}, PixelType::rgb, 40, std::nullopt},
      {{"--size", "a5"}, PixelType::rgb, 85, Area{0, 0, 148, 210}},
      {{"--size", "100x50+20+30", "--mode", "gray"}, PixelType::gray, 85, Area{20, 30, 100, 50}},
      // As the last argument an option is absent, as everywhere.
      {{"--mode"}, PixelType::rgb, 85, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string_view> scan = {"qev", "scan", "--device", "d", "--out", "o"};
    scan.insert(scan.end(), c.options.begin(), c.options.end());
    Dispatched s(scan);
    ASSERT_EQ(s.command, "scan");
    EXPECT_EQ(s.scan.style.mode, c.mode);
    EXPECT_EQ(s.scan.style.quality, c.quality);
    // Asserted first, so the dereferences below happen only when both sides hold a size.
    ASSERT_EQ(s.scan.size.has_value(), c.size.has_value());
    if (c.size) {
      EXPECT_EQ(s.scan.size->x, c.size->x);
      EXPECT_EQ(s.scan.size->width, c.size->width);
      EXPECT_EQ(s.scan.size->height, c.size->height);
    }
    std::vector<std::string_view> simulate = {"qev", "simulate", "--out", "o"};
    simulate.insert(simulate.end(), c.options.begin(), c.options.end());
    Dispatched m(simulate);
    ASSERT_EQ(m.command, "simulate");
    EXPECT_EQ(m.style.mode, c.mode);
    EXPECT_EQ(m.style.quality, c.quality);
  }
}

// An empty device name is accepted. "--device --dpi" takes "--dpi" as the name, and of two
// --device the first wins.
TEST(Dispatch, ShowReadsOnlyItsDevice) {
  struct {
    std::vector<std::string_view> args;
    std::string device;
  } cases[] = {
      {{"qev", "show", "--device", "test:0"}, "test:0"},
      {{"qev", "show", "--device", ""}, ""},
      {{"qev", "show", "--out", "o", "--device", "--dpi", "--progress"}, "--dpi"},
      {{"qev", "show", "--device", "a", "--device", "b"}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Dispatched o(c.args);
    ASSERT_EQ(o.command, "show");
    EXPECT_EQ(o.device, c.device);
  }
}

// An option word used as a value still counts as that option: the first "--out" is the device's
// value, and its own value is the second "--out".
TEST(Dispatch, ValueThatLooksLikeAnOptionIsAValue) {
  Dispatched o({"qev", "scan", "--device", "--out", "--out", "o"});
  ASSERT_EQ(o.command, "scan");
  EXPECT_EQ(o.scan.device, "--out");
  EXPECT_EQ(o.scan.out, "--out");
}

// Command words are case-sensitive ("List", "Show"), and an option with no value after it counts
// as absent. The last row shows that the scanner and folder are checked before the mode, so
// pageStyle is never reached.
TEST(Dispatch, UsageErrorsEndWithOneErrorAndStatusOne) {
  struct {
    std::vector<std::string_view> args;
    std::string message;
  } cases[] = {
      {{}, "Use list, scan or simulate."},
      {{"qev"}, "Use list, scan or simulate."},
      {{"qev", "List"}, "Use list, scan or simulate."},
      {{"qev", "simulate", "--out"}, "Name a folder with --out."},
      {{"qev", "scan", "--out", "o"}, "Name a scanner and a folder."},
      {{"qev", "scan", "--device", "d", "--out"}, "Name a scanner and a folder."},
      {{"qev", "show"}, "Name a scanner with --device."},
      {{"qev", "show", "--device"}, "Name a scanner with --device."},
      {{"qev", "Show", "--device", "d"}, "Use list, scan or simulate."},
      {{"qev", "scan", "--device", "d", "--out", "o", "--mode", "grey"},
       "Use --mode color, gray or bw."},
      {{"qev", "scan", "--device", "d", "--out", "o", "--mode", "Color"},
       "Use --mode color, gray or bw."},
      {{"qev", "simulate", "--out", "o", "--mode", "lineart"}, "Use --mode color, gray or bw."},
      {{"qev", "scan", "--device", "d", "--out", "o", "--quality", "0"},
       "Use --quality with a number from 1 to 100."},
      {{"qev", "scan", "--device", "d", "--out", "o", "--quality", "101"},
       "Use --quality with a number from 1 to 100."},
      {{"qev", "simulate", "--out", "o", "--quality", "high"},
       "Use --quality with a number from 1 to 100."},
      {{"qev", "scan", "--device", "d", "--out", "o", "--size", "A4"},
       "Use --size a3, a4, a5, a6, b5, letter, legal, or WxH or WxH+X+Y in millimetres."},
      {{"qev", "scan", "--device", "d", "--out", "o", "--size", "210x297+1"},
       "Use --size a3, a4, a5, a6, b5, letter, legal, or WxH or WxH+X+Y in millimetres."},
      // The scanner and the folder are named first.
      {{"qev", "scan", "--mode", "grey"}, "Name a scanner and a folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Dispatched o(c.args);
    EXPECT_EQ(o.command, "");
    EXPECT_EQ(o.status, 1);
    // Asserted, so events[0] below is only read when exactly one event was written.
    ASSERT_EQ(o.events.size(), 1u);
    EXPECT_EQ(o.events[0],
              (nlohmann::json{{"event", "error"}, {"code", "usage"}, {"message", c.message}}));
  }
}

// Only an absent --out is refused; an empty name passes outArg's UTF-8 check.
TEST(Dispatch, EmptyOutFolderIsAccepted) {
  Dispatched o({"qev", "simulate", "--out", ""});
  EXPECT_EQ(o.command, "simulate");
  EXPECT_EQ(o.out, "");
}

}  // namespace
}  // namespace qev
