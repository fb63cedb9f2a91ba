/*
 * Tests for the `show` run. unitEvent is checked case by case, each case setting up a fake device
 * and comparing the event's serialized line. The ShowSession fixture runs a fresh Show against a
 * shared fake device, with Capture recording the emitted events and the exit status a callback
 * ends with. Failures are reached either through the fake's configured errors or by calling the
 * delegate methods directly. The last test drives runShow end to end, with a real SIGTERM arriving
 * while the scanner opens.
 */
#include "session/show.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

#include "testing/capture.h"
#include "testing/fake_scanner.h"

namespace qev {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The error event a failed run is expected to end with: its code and its full message.
json error(const std::string& code, const std::string& message) {
  return {{"event", "error"}, {"code", code}, {"message", message}};
}

// Each case configures one fake device, picks the flatbed or the feeder, and expects the exact
// line, newline included, that unitEvent serializes to.
TEST(UnitEvent, TellsWhatAScanOfTheUnitWouldUse) {
  RunLoop loop;
  struct {
    const char* name;
    std::function<void(fake::Device&)> setup;
    UnitType unit;
    std::string line;
  } cases[] = {
      {"a range of resolutions is not listed",
       [](fake::Device& d) {
         // No step is given, so the range is neither a list nor stepped. Only dpi_min and dpi_max
         // appear, with no dpi or dpi_step.
         d.supported.add(1, 1200);
         d.size = {200, 200};
       },
       flatbedUnit,
       R"({"event":"unit","unit":"flatbed","width_mm":200.0,"height_mm":200.0,"dpi_min":1,"dpi_max":1200,"duplex":false,"modes":[],"sizes":["a6"]})"},
      {"a range in steps tells its step",
       [](fake::Device& d) {
         // The reachable values are 1, 101, …, 1101; the next, 1201, passes 1200. So dpi_max reads
         // 1101, the largest value on the step grid, not the range's end.
         d.supported.add(1, 1200, 100);
         d.size = {200, 200};
       },
       flatbedUnit,
       R"({"event":"unit","unit":"flatbed","width_mm":200.0,"height_mm":200.0,"dpi_min":1,"dpi_max":1101,"dpi_step":100,"duplex":false,"modes":[],"sizes":["a6"]})"},
      {"a list is, in order, once each; millimetres in fixed point round to a tenth",
       [](fake::Device& d) {
         // Out of order and with 300 twice: every part has min equal to max, so it is a list, and
         // sort plus unique gives 75, 150, 300, 600, 1200.
         for (std::int64_t dpi : {300, 75, 1200, 150, 600, 300}) d.supported.add(dpi);
         // 215.89999389648438 × 10 rounds to 2159, and 297.19999694824219 × 10 rounds to 2972, so
         // the event shows 215.9 and 297.2.
         d.size = {215.89999389648438, 297.19999694824219};
         // The expected modes read color before bw because they follow allModes, not the order the
         // device offers them.
         d.modes = {PixelType::blackAndWhite, PixelType::rgb};
       },
       flatbedUnit,
       R"({"event":"unit","unit":"flatbed","width_mm":215.9,"height_mm":297.2,"dpi_min":75,"dpi_max":1200,"dpi":[75,150,300,600,1200],"duplex":false,"modes":["color","bw"],"sizes":["a4","a5","a6","b5","letter"]})"},
      {"a list and a range together are a range",
       [](fake::Device& d) {
         // One single value plus a stepped range: not every part is a single value, and there are
         // two parts, so neither dpi nor dpi_step appears.
         d.supported.add(50);
         d.supported.add(100, 600, 100);
       },
       feederUnit,
       R"({"event":"unit","unit":"feeder","width_mm":215.9,"height_mm":297.2,"dpi_min":50,"dpi_max":600,"duplex":false,"modes":[],"sizes":["a4","a5","a6","b5","letter"]})"},
      {"a feeder that scans both sides",
       [](fake::Device& d) {
         d.supported.add(75, 600);
         // The size adds legal to the sizes, and duplex is true because the unit is a feeder that
         // supports it.
         d.duplex = true;
         d.size = {215.9, 355.6};
         d.modes = {PixelType::gray, PixelType::rgb};
       },
       feederUnit,
       R"({"event":"unit","unit":"feeder","width_mm":215.9,"height_mm":355.6,"dpi_min":75,"dpi_max":600,"duplex":true,"modes":["color","gray"],"sizes":["a4","a5","a6","b5","letter","legal"]})"},
      {"sizes fit the largest sheet, which a page size may make larger than the area",
       [](fake::Device& d) {
         d.supported.add(75, 600);
         // Sizes come from largestSize, not from the scan area, so a3 appears while width_mm and
         // height_mm stay at the fake's default area.
         d.largest = Size{300, 431.8};
       },
       feederUnit,
       R"({"event":"unit","unit":"feeder","width_mm":215.9,"height_mm":297.2,"dpi_min":75,"dpi_max":600,"duplex":false,"modes":[],"sizes":["a3","a4","a5","a6","b5","letter","legal"]})"},
      {"a flatbed never does, whatever its scanner says",
       [](fake::Device& d) {
         d.supported.add(75);
         // The flag is ignored on a flatbed, and the single value 75 makes a list of one.
         d.duplex = true;
       },
       flatbedUnit,
       R"({"event":"unit","unit":"flatbed","width_mm":215.9,"height_mm":297.2,"dpi_min":75,"dpi_max":75,"dpi":[75],"duplex":false,"modes":[],"sizes":["a4","a5","a6","b5","letter"]})"},
      {"a scanner that tells no resolution",
       [](fake::Device& d) {
         // With no resolution, smallest and largest are empty, so every dpi key is left out. With
         // a zero area, no size fits.
         d.size = {0, 0};
       },
       feederUnit,
       R"({"event":"unit","unit":"feeder","width_mm":0.0,"height_mm":0.0,"duplex":false,"modes":[],"sizes":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Device device(loop);
    c.setup(device);
    const Unit& unit = c.unit == flatbedUnit ? device.flatbed : device.feeder;
    EXPECT_EQ(line(unitEvent(unit)), c.line + "\n");
  }
}

class ShowSession : public ::testing::Test {
 protected:
  // Units are given feeder first, so the tests also check that didOpen's own flatbed-then-feeder
  // order wins.
  ShowSession() {
    device->units = {feederUnit, flatbedUnit};
    device->supported.add(75, 600);
  }

  // Begins a show and runs the loop until it ends the process; returns the status, or none.
  std::optional<int> run() {
    // A new Show per run, so every run calls setDelegate again on the device.
    Show show(device);
    return qevtest::Capture::endOf([&] {
      show.begin();
      // The ten-second bound keeps a session that never ends the process from hanging the test;
      // endOf then returns no status.
      loop.runUntil(RunLoop::Clock::now() + 10s);
    });
  }

  // The event names in the order they were emitted, with "" for an event that has none.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : capture.events) out.push_back(e.value("event", ""));
    return out;
  }

  RunLoop loop;
  // Shared, because Show keeps a shared_ptr to its device.
  std::shared_ptr<fake::Device> device = std::make_shared<fake::Device>(loop);
  qevtest::Capture capture;
};

// supportsDuplexScanning is called once: for the flatbed, `feeder && …` short-circuits before
// asking.
TEST_F(ShowSession, SelectsEachUnitFlatbedFirstThenClosesAndEnds) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"unit", "unit", "done"}));
  ASSERT_EQ(capture.events.size(), 3u);
  EXPECT_EQ(capture.events[0]["unit"], "flatbed");
  EXPECT_EQ(capture.events[1]["unit"], "feeder");
  EXPECT_EQ(capture.events[2], (json{{"event", "done"}}));
  // Nothing is set and nothing scanned: the units are only selected and looked at.
  EXPECT_EQ(device->calls,
            (std::vector<std::string>{"setDelegate", "requestOpenSession",
                                      "requestSelectUnit flatbed", "requestSelectUnit feeder",
                                      "supportsDuplexScanning", "requestCloseSession"}));
}

TEST_F(ShowSession, EachFailureEndsTheRunWithItsError) {
  struct {
    const char* name;
    std::function<void(fake::Device&)> setup;
    std::vector<std::string> kinds;
    json last;
  } cases[] = {
      {"open fails: the cause's code",
       [](fake::Device& d) {
         // The expected code is the cause's own busy, while the next case, whose cause has no
         // code, expects open_failed.
         d.openError = Error{"Device busy", Code::busy};
       },
       {"error"},
       error("busy", "The scanner did not open: Device busy")},
      {"open fails for a cause without a code",
       [](fake::Device& d) { d.openError = Error{"Error during device I/O"}; },
       {"error"},
       error("open_failed", "The scanner did not open: Error during device I/O")},
      {"a unit is refused",
       [](fake::Device& d) { d.selectError = Error{"Invalid argument"}; },
       {"error"},
       error("settings_refused", "The scanner did not take the settings: Invalid argument")},
      {"removed while opening",
       [](fake::Device& d) { d.removal = fake::Removal::whenOpening; },
       {"error"},
       error("disconnected", "The scanner was disconnected.")},
      {"removed while selecting",
       [](fake::Device& d) { d.removal = fake::Removal::whenSelecting; },
       {"error"},
       error("disconnected", "The scanner was disconnected.")},
      {"a scanner of one unit",
       [](fake::Device& d) { d.units = {feederUnit}; },
       {"unit", "done"},
       json{{"event", "done"}}},
      {"a scanner that tells no unit",
       [](fake::Device& d) { d.units = {}; },
       {"done"},
       json{{"event", "done"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture.events.clear();
    // A fresh fake for each case, since calls, errors and removals would otherwise carry over.
    device = std::make_shared<fake::Device>(loop);
    // Reset to both units before setup, which may narrow them.
    device->units = {flatbedUnit, feederUnit};
    c.setup(*device);
    // Only cases ending with done should exit with 0.
    const bool succeeds = c.last["event"] == "done";
    EXPECT_EQ(run(), succeeds ? 0 : 1);
    EXPECT_EQ(kinds(), c.kinds);
    ASSERT_FALSE(capture.events.empty());
    EXPECT_EQ(capture.events.back(), c.last);
    // requestCloseSession is sent only from next() once no unit is left, so a failed run must not
    // end with it.
    bool closed = device->calls.back() == "requestCloseSession";
    EXPECT_EQ(closed, succeeds);
  }
}

// The callbacks are called directly, without the loop, to place didComplete at a known point of
// the session.
TEST_F(ShowSession, TheDriverEndingOrAStopCompletesTheSessionWithItsError) {
  struct {
    const char* name;
    bool opened;  // whether the session had opened
    Error cause;
    json last;
  } cases[] = {
      {"the driver ends while the scanner opens", false,
       Error{"The scanner's driver stopped unexpectedly (Killed).", Code::driverStopped},
       error("driver_stopped",
             "The scanner did not open: The scanner's driver stopped unexpectedly (Killed).")},
      {"the driver ends while a unit is selected", true,
       Error{"The scanner's driver stopped unexpectedly (Segmentation fault).",
             Code::driverStopped},
       error("driver_stopped",
             "The scanner did not take the settings: The scanner's driver stopped unexpectedly "
             "(Segmentation fault).")},
      {"a stop while the scanner opens", false, Error{"Operation was canceled", Code::cancelled},
       error("cancelled", "The scan stopped: Operation was canceled")},
      {"a stop while a unit is selected", true, Error{"Operation was canceled", Code::cancelled},
       error("cancelled", "The scan stopped: Operation was canceled")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture.events.clear();
    Show show(device);
    auto status = qevtest::Capture::endOf([&] {
      if (c.opened) {
        // The flatbed is shown; the feeder is being selected when the session completes.
        device->units = {flatbedUnit, feederUnit};
        // This sets opened and queues both units. didSelect then emits the flatbed and asks for
        // the feeder, leaving a selection in flight.
        show.didOpen(*device, std::nullopt);
        show.didSelect(*device, device->flatbed, std::nullopt);
      }
      // didComplete chooses the message: a cancelled cause first, then whether the open had
      // finished. The expected codes carry the cause's own code.
      show.didComplete(*device, c.cause);
    });
    EXPECT_EQ(status, 1);
    ASSERT_FALSE(capture.events.empty());
    EXPECT_EQ(capture.events.back(), c.last);
  }
}

// The whole road, from lookup through a signal to the cancelled error.
TEST(ShowRoad, AStopWhileTheScannerOpensCancelsTheSession) {
  // The default action, as a run started in the foreground has it.
  ::signal(SIGTERM, SIG_DFL);
  RunLoop loop;
  qevtest::Capture capture;
  // A scanner that is stopped as it opens: its open never answers.
  struct Stopped : fake::Device {
    using fake::Device::Device;
    // The process signals itself during the open. By then runShow has set the session pointer, so
    // the stop handler asks the device to cancel rather than failing at once.
    void requestOpenSession() override {
      calls.push_back("requestOpenSession");
      ::kill(::getpid(), SIGTERM);
    }
  };
  auto scanner = std::make_shared<Stopped>(loop);
  scanner->idText = "office";
  scanner->units = {flatbedUnit};
  auto status = qevtest::Capture::endOf([&] {
    // The fake browser reports the scanner at once, and the lookup waits at most five seconds in
    // 50 ms slices.
    runShow(loop, std::make_unique<fake::Browser>(loop, std::vector<fake::Arrival>{{0ms, scanner}}),
            "office", {.limit = 5s, .slice = 50ms});
  });
  EXPECT_EQ(status, 1);
  // The open never answers, so no unit is selected and nothing is closed. requestCancel is the
  // last call.
  EXPECT_EQ(scanner->calls,
            (std::vector<std::string>{"setDelegate", "requestOpenSession", "requestCancel"}));
  ASSERT_EQ(capture.events.size(), 1u);
  EXPECT_EQ(capture.events[0], error("cancelled", "The scan stopped: Operation was cancelled"));
}

}  // namespace
}  // namespace qev
