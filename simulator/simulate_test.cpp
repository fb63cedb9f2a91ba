// The simulator's logic with a painter that can fail at a chosen page and a pause that only
// records itself, against a real temporary folder.

#include "simulator/simulate.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/names.h"
#include "platform/files.h"
#include "testing/capture.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qev {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qevtest::names;
using qevtest::readFile;

// Paints "jpeg <text>" for every page, or nothing from page `failAt` on.
class FakePainter : public Painter {
 public:
  // Counts every call, failing ones included. With `failAt` 0 no call fails; with `failAt` 3,
  // calls 1 and 2 paint and call 3 and every later one return nothing. A blank page has empty
  // text, so it paints just "jpeg ".
  std::optional<std::vector<unsigned char>> paint(const PageDrawing& page) override {
    ++painted;
    if (failAt > 0 && painted >= failAt) return std::nullopt;
    std::string bytes = "jpeg " + page.text;
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
  }
  std::int64_t failAt = 0;
  std::int64_t painted = 0;
};

// Sets the stamp that page names carry, so every expected name is fixed, such as
// "QEV_20250103_140509_0001.jpg".
class Simulate : public ::testing::Test {
 protected:
  Simulate() { stamp = "20250103_140509"; }

  // Runs the simulator to its end; every pause shows in the log as {"pause": milliseconds}.
  int run(const std::string& out, std::int64_t pages, std::int64_t blank = 0) {
    // Pauses go into the same vector as the captured events, so the tests check their order
    // against the events. Converting to milliseconds makes `pageGap` show as 300. `onPause` runs
    // after the pause is logged.
    Pause pause = [this](std::chrono::nanoseconds length) {
      log.push_back(
          {{"pause", std::chrono::duration_cast<std::chrono::milliseconds>(length).count()}});
      if (onPause) onPause();
    };
    // `simulate` never returns, so `endOf` only gives a status by catching the `EndCalled` that
    // the capture's end throws. A return is reported as a failure and counts as -1.
    auto status = qevtest::Capture::endOf([&] { simulate(out, pages, painter, pause, {}, blank); });
    if (!status) ADD_FAILURE() << "simulate returned";
    return status.value_or(-1);
  }

  std::string page(const std::string& out, int n) const { return join(out, pageName(n)); }
  // The event that `simulate` emits for page n with the default style: the 744 by 1039 size of
  // `testPage`, colour mode, and the density this test expects.
  static json pageEvent(const std::string& file, int n, bool blank = false) {
    return {{"event", "page"}, {"file", file}, {"n", n},          {"width", 744},
            {"height", 1039},  {"dpi", 72},    {"mode", "color"}, {"blank", blank}};
  }
  static json pause() { return {{"pause", 300}}; }

  qevtest::TempDir temp;
  // Declared after `temp`, so it is initialised from a folder that already exists.
  const std::string dir = temp.path();
  FakePainter painter;
  qevtest::Capture capture;
  // Refers to the capture's own vector: events and pauses are appended to one list.
  std::vector<json>& log = capture.events;  // the events, with the pauses between them
  std::function<void()> onPause;
};

TEST_F(Simulate, WritesEveryPageIntoANewFolderAndPausesAfterEach) {
  // Two folder levels that do not exist yet, so the run must make the parents too.
  const std::string out = dir + "/a/b";
  EXPECT_EQ(run(out, 3), 0);
  EXPECT_EQ(log, (std::vector<json>{pageEvent(page(out, 1), 1),
                                    pause(),
                                    pageEvent(page(out, 2), 2),
                                    pause(),
                                    pageEvent(page(out, 3), 3),
                                    pause(),
                                    {{"event", "done"}, {"pages", 3}}}));
  EXPECT_EQ(names(out), (std::vector<std::string>{"QEV_20250103_140509_0001.jpg",
                                                  "QEV_20250103_140509_0002.jpg",
                                                  "QEV_20250103_140509_0003.jpg"}));
  EXPECT_EQ(readFile(page(out, 2)), "jpeg Test page 2");
}

// Every third page is blank: the page's colour without its text, and its event says so.
TEST_F(Simulate, EveryNthPageIsBlankWhenAskedFor) {
  // Seven pages with every third blank: pages 3 and 6.
  EXPECT_EQ(run(dir, 7, 3), 0);
  std::vector<json> pages;
  for (const json& event : log) {
    if (event.contains("event")) pages.push_back(event);
  }
  // Pauses have no "event" key, so what is left is seven page events and `done`.
  ASSERT_EQ(pages.size(), 8u);
  for (int n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(pages[n - 1], pageEvent(page(dir, n), n, n % 3 == 0));
    // A blank page has no text, so the fake painter writes "jpeg " alone.
    EXPECT_EQ(readFile(page(dir, n)), n % 3 == 0 ? "jpeg " : "jpeg Test page " + std::to_string(n));
  }
}

// An `every` of zero or below never gives a blank page: `every > 0` is checked before the modulo.
// For 7 of every INT64_MAX, 7 % INT64_MAX is 7, so the page is not blank.
TEST(BlankPage, IsEveryNthOrNone) {
  struct {
    std::int64_t n, every;
    bool blank;
  } cases[] = {{1, 0, false},         {5, -2, false},       {1, 1, true},     {3, 1, true},
               {2, 2, true},          {3, 2, false},        {200, 200, true}, {199, 200, false},
               {4, INT64_MIN, false}, {7, INT64_MAX, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " of every " + std::to_string(c.every));
    EXPECT_EQ(blankPage(c.n, c.every), c.blank);
  }
}

TEST(PageCount, IsHeldToOneTo200) {
  struct {
    std::int64_t pages;
    std::int64_t count;
  } cases[] = {
      {INT64_MIN, 1}, {-3, 1},    {0, 1},      {1, 1},           {7, 7},
      {200, 200},     {201, 200}, {1000, 200}, {INT64_MAX, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pages);
    EXPECT_EQ(pageCount(c.pages), c.count);
  }
}

// 1000 requested pages are held to 200.
TEST_F(Simulate, AThousandPagesGive200) {
  EXPECT_EQ(run(dir, 1000), 0);
  // The log holds 200 page events, each followed by its pause, then `done`: 401 entries. Page
  // 200's event sits at index 398, and its pause at 399.
  ASSERT_EQ(log.size(), 401u);
  EXPECT_EQ(log[398], pageEvent(page(dir, 200), 200));
  EXPECT_EQ(log.back(), (json{{"event", "done"}, {"pages", 200}}));
  EXPECT_EQ(names(dir).size(), 200u);
}

TEST_F(Simulate, ADrawingFailureKeepsTheEarlierPagesAndEndsWithoutDone) {
  // Page 3's painting fails, after pages 1 and 2 are written.
  painter.failAt = 3;
  EXPECT_EQ(run(dir, 5), 1);
  // No pause follows the failure and no `done` is emitted; the error event is last.
  EXPECT_EQ(log, (std::vector<json>{pageEvent(page(dir, 1), 1),
                                    pause(),
                                    pageEvent(page(dir, 2), 2),
                                    pause(),
                                    {{"event", "error"},
                                     {"code", "draw_failed"},
                                     {"message", "Could not draw a test page."}}}));
  EXPECT_EQ(names(dir), (std::vector<std::string>{"QEV_20250103_140509_0001.jpg",
                                                  "QEV_20250103_140509_0002.jpg"}));
}

TEST_F(Simulate, PageMoveNeverReplacesAnExistingFile) {
  // A final file of page 2's name is already there, as another run of the same second would leave
  // it.
  std::ofstream(page(dir, 2)) << "another run's page";
  EXPECT_EQ(run(dir, 3), 0);
  EXPECT_EQ(log, (std::vector<json>{pageEvent(page(dir, 1), 1),
                                    pause(),
                                    pageEvent(page(dir, 2) + ".part", 2),
                                    pause(),
                                    pageEvent(page(dir, 3), 3),
                                    pause(),
                                    {{"event", "done"}, {"pages", 3}}}));
  EXPECT_EQ(readFile(page(dir, 2)), "another run's page");
  EXPECT_EQ(readFile(page(dir, 2) + ".part"), "jpeg Test page 2");
}

TEST_F(Simulate, PartialFileNeverReplacesAnotherRunsPartialFile) {
  // Two earlier runs of the same second: one moved its page 1, the other could not.
  std::ofstream(page(dir, 1)) << "first run's page";
  // Both the final name and the first partial name are taken.
  std::ofstream(page(dir, 1) + ".part") << "second run's page";
  EXPECT_EQ(run(dir, 1), 0);
  // The test expects `writeNew` to pick the next free partial name, ending in ".2.part", and the
  // event to report it.
  EXPECT_EQ(log[0], pageEvent(dir + "/QEV_20250103_140509_0001.jpg.2.part", 1));
  EXPECT_EQ(readFile(page(dir, 1)), "first run's page");
  EXPECT_EQ(readFile(page(dir, 1) + ".part"), "second run's page");
  EXPECT_EQ(readFile(dir + "/QEV_20250103_140509_0001.jpg.2.part"), "jpeg Test page 1");
}

TEST_F(Simulate, AFolderThatCannotBeWrittenEndsTheRunWithTheCause) {
  // A plain file where a folder is asked for: making "plain/sub" fails with "Not a directory".
  std::ofstream(dir + "/plain") << "x";
  EXPECT_EQ(run(dir + "/plain/sub", 3), 1);
  EXPECT_EQ(log,
            (std::vector<json>{{{"event", "error"},
                                {"code", "write_failed"},
                                {"message", "Could not write a test page: Not a directory"}}}));
  // Nothing is written once the folder cannot be made.
  EXPECT_EQ(names(dir), (std::vector<std::string>{"plain"}));
}

TEST_F(Simulate, AWriteFailureLaterKeepsTheEarlierPagesAndLeavesNoPartialFile) {
  // After page 1 no file may grow past one byte any more: page 2's write fails half-way.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // With SIGXFSZ ignored, a write past the size limit fails with "File too large" and does not end
  // the test process.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  // Runs at page 1's pause, so page 1 is written in full and page 2 meets the one-byte limit.
  onPause = [] {
    rlimit small{.rlim_cur = 1, .rlim_max = RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  };
  int status = run(dir, 3);
  // Restores the limit and the signal handler before any expectation, so that a failing check does
  // not leave them in place for later tests.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(log, (std::vector<json>{pageEvent(page(dir, 1), 1),
                                    pause(),
                                    {{"event", "error"},
                                     {"code", "write_failed"},
                                     {"message", "Could not write a test page: File too large"}}}));
  // Page 2's partial file does not stay behind after its failed write.
  EXPECT_EQ(names(dir), (std::vector<std::string>{"QEV_20250103_140509_0001.jpg"}));
}

}  // namespace
}  // namespace qev
