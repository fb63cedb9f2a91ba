/*
 * Tests ProgressMeter by driving it with a clock the test moves and recording each figure its
 * callback sends as (page, lines, total). A table of cases feeds reads of bytes at set times into
 * one page and checks what was sent. A second test runs two pages back to back. Each meter gets
 * testNow as its clock, so only the test's steps of clockNow count as time passing.
 */
#include "host/progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace qev {
namespace {

using namespace std::chrono_literals;

// The time the meter sees: moved on by the test.
ProgressMeter::Clock::time_point clockNow;
// Handed to each meter as its clock: the meter sees only what the test stores in clockNow.
ProgressMeter::Clock::time_point testNow() { return clockNow; }

// One step of a page: the time, in milliseconds from its start, and the bytes read by then.
struct Read {
  int ms;
  std::size_t bytes;
};

struct Sent {
  // The callback's PageProgress fields; the cases expect a total of -1 for a frame of unknown
  // height.
  std::int64_t page, lines, total;
  bool operator==(const Sent&) const = default;
};

// Lets gtest print a mismatched figure readably.
std::ostream& operator<<(std::ostream& out, const Sent& s) {
  return out << "page " << s.page << ": " << s.lines << " of " << s.total;
}

// In the second case, 310 bytes at 100 ms are 31 lines and go out because 100 ms have passed. 500
// bytes at 150 ms wait, and 900 bytes at 250 ms send 90.
TEST(ProgressMeter, ReportsTheStartThenAGrownFigureAtMostTenTimesASecondAndTheLastAtOnce) {
  struct {
    const char* name;
    std::int64_t bytesPerLine, lines;
    bool threePass;
    std::vector<Read> reads;
    std::vector<Sent> sent;
    // The page is read whole after the reads (endPage, twice): its final figure goes out at
    // once, and once only.
    bool whole = false;
  } cases[] = {
      {"the first data start the page, however much they are",
       10,
       100,
       false,
       {{0, 0}, {5, 500}},
       {{1, 0, 100}}},
      {"a figure that grew goes out once 100 ms have passed since the last",
       10,
       100,
       false,
       {{0, 10}, {50, 200}, {99, 300}, {100, 310}, {150, 500}, {250, 900}},
       {{1, 0, 100}, {1, 31, 100}, {1, 90, 100}}},
      {"time alone reports nothing: the figure must grow",
       10,
       100,
       false,
       {{0, 5}, {200, 5}, {400, 9}, {600, 20}},
       {{1, 0, 100}, {1, 2, 100}}},
      {"a growth of lines within a percent is no growth",
       10,
       1000,
       false,
       {{0, 10}, {200, 90}, {400, 100}},
       {{1, 0, 1000}, {1, 10, 1000}}},
      {"an unknown height counts lines",
       10,
       -1,
       false,
       {{0, 10}, {150, 15}, {300, 15}, {450, 35}},
       {{1, 0, -1}, {1, 1, -1}, {1, 3, -1}}},
      {"three frames of a three-pass page all count",
       10,
       100,
       true,
       {{0, 10}, {200, 1500}, {400, 3000}},
       {{1, 0, 300}, {1, 150, 300}, {1, 300, 300}}},
      {"a frame of no bytes a line counts nothing",
       0,
       100,
       false,
       {{0, 10}, {200, 500}},
       {{1, 0, 100}}},
      {"a whole page ends at 100 at once, however soon after the last figure",
       10,
       100,
       false,
       {{0, 10}, {20, 500}, {40, 1000}},
       {{1, 0, 100}, {1, 100, 100}},
       true},
      {"so does a page that the scanner ended short of its height",
       10,
       100,
       false,
       {{0, 10}, {20, 500}},
       {{1, 0, 100}, {1, 100, 100}},
       true},
      {"an unknown height ends with every line read",
       10,
       -1,
       false,
       {{0, 10}, {20, 730}},
       {{1, 0, -1}, {1, 73, -1}},
       true},
      {"a final figure already out goes out once",
       10,
       100,
       false,
       {{0, 10}, {150, 1000}},
       {{1, 0, 100}, {1, 100, 100}},
       true},
      {"a page with no data has no final figure", 10, 100, false, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Sent> sent;
    // Each case gets its own meter and record, so no figure from one case leaks into the next.
    ProgressMeter meter(
        [&](const PageProgress& p) {
          sent.push_back({p.page, p.lines, p.total});
        },
        testNow);
    // The real clock only anchors the case's times; the meter reads clockNow.
    const auto start = ProgressMeter::Clock::now();
    meter.beginPage(1);
    // With threePass the total triples: 100 lines give 300, so 3000 bytes at 10 a line count as
    // 300 lines.
    meter.beginFrame(c.bytesPerLine, c.lines, c.threePass);
    for (const Read& r : c.reads) {
      clockNow = start + std::chrono::milliseconds(r.ms);
      // A read of 0 bytes only moves the clock. In the first case, 500 bytes at 5 ms still report
      // 0 lines, because the first data start the page.
      if (r.bytes > 0) meter.reached(r.bytes);
    }
    if (c.whole) {
      meter.endPage();
      // The second endPage must send nothing more.
      meter.endPage();
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(ProgressMeter, EachPageStartsAfreshAtOnce) {
  std::vector<Sent> sent;
  ProgressMeter meter(
      [&](const PageProgress& p) {
        sent.push_back({p.page, p.lines, p.total});
      },
      testNow);
  clockNow = ProgressMeter::Clock::now();
  meter.beginPage(1);
  meter.beginFrame(10, 100, false);
  meter.reached(10);
  clockNow += 150ms;
  // 150 ms on, 1000 bytes at 10 a line give 100 lines, sent as (1, 100, 100).
  meter.reached(1000);
  // The next page begins at once: its start is reported without waiting, and its figures
  // count from its own start.
  meter.beginPage(2);
  meter.beginFrame(10, -1, false);
  meter.reached(20);
  // With no time passed since the page's start, this growth to 4 lines is held back. After 100 ms,
  // 60 bytes send 6 lines.
  meter.reached(40);
  clockNow += 100ms;
  meter.reached(60);
  EXPECT_EQ(sent, (std::vector<Sent>{{1, 0, 100}, {1, 100, 100}, {2, 0, -1}, {2, 6, -1}}));
}

}  // namespace
}  // namespace qev
