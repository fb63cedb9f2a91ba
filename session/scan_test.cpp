/*
 * Drives a Scan against the fake scanner with a real run loop and temporary folders. Each test
 * checks the events the scan emits, the status it ends with, the calls it makes on the device and
 * the files it leaves. Each test builds a Scan, calls begin and runs the loop until a callback
 * ends the process. Capture turns that end into a returned status. Table-driven tests clear the
 * device's calls, the captured events or the output folder between cases, so that no case sees
 * what the case before it left.
 */
#include "session/scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/names.h"
#include "testing/capture.h"
#include "testing/fake_scanner.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qev {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qevtest::readFile;
namespace fs = std::filesystem;

class ScanSession : public ::testing::Test {
 protected:
  // `saved` is declared first, so it copies the shared stamp before the body replaces it. The
  // destructor puts the stamp back, so later tests see it unchanged.
  ScanSession() : saved(stamp) {
    // A fixed stamp makes every page name known in advance; target and staged build their paths
    // from it.
    stamp = "20261210_001500";
    out = dir + "/out";
    device->nameText = "Office";
    device->units = {flatbedUnit, feederUnit};
    // These are the resolutions the fake unit offers. The selection tests expect their 600 dpi
    // request to come through as setResolution 600.
    device->supported.add(100, 1200, 100);
  }
  ~ScanSession() override { stamp = saved; }

  // Begins a session and runs the loop until the session ends the process; returns the
  // status, or none when it did not end.
  std::optional<int> run(const std::string& source = "feeder", bool duplex = false,
                         std::int64_t dpi = 300, PageStyle style = {},
                         std::optional<Area> size = std::nullopt) {
    // Progress is off, so no progress event can enter the captured list. The Scan gets the
    // `device` that is current when run is called, so a case that replaces `device` first is the
    // one scanned.
    Scan scan(device, out, source, duplex, dpi, false, style, size);
    return qevtest::Capture::endOf([&] {
      scan.begin();
      // The 10 s bound keeps a session that never ends from hanging the test. In that case endOf
      // returns none instead of a status.
      loop.runUntil(RunLoop::Clock::now() + 10s);
    });
  }

  std::string target(std::int64_t n) const {
    // The number always has four digits below 100: target(3) ends in _0003.jpg and target(12) in
    // _0012.jpg.
    return out + "/QEV_20261210_001500_" + (n < 10 ? "000" : "00") + std::to_string(n) + ".jpg";
  }
  std::string staged(int k) const {
    // This is where the fake scanner writes its k-th page. A page whose move failed stays here and
    // is reported here.
    return out + "/.qev-incoming/qev-incoming-" + std::to_string(k) + ".jpg";
  }
  static json opened(const std::string& name = "Office") {
    // An empty name stays empty in the event; only a missing name becomes "Scanner".
    return {{"event", "opened"}, {"name", name}};
  }
  // A page of the fake scanner, which tells nothing of what it is.
  static json page(const std::string& file, std::int64_t n) {
    // With dpi and sheet at zero and no side, didScan leaves those members out, so these eight are
    // all that remain.
    return {{"event", "page"}, {"file", file},    {"n", n},         {"width", 0},
            {"height", 0},     {"mode", "color"}, {"blank", false}, {"ink", 0}};
  }
  static json done(std::int64_t pages) { return {{"event", "done"}, {"pages", pages}}; }
  static json error(const std::string& code, const std::string& message) {
    return {{"event", "error"}, {"code", code}, {"message", message}};
  }

  std::string saved;
  qevtest::TempDir temp;
  // This is declared after `temp`, and members are built in declaration order, so the folder
  // exists before its path is read.
  const std::string dir = temp.path();
  std::string out;
  RunLoop loop;
  // It is built after `loop`, which it is given. Tests may replace it, and run passes the one
  // current at the time.
  std::shared_ptr<fake::Device> device = std::make_shared<fake::Device>(loop);
  qevtest::Capture capture;
};

TEST_F(ScanSession, BeginCreatesTheFoldersQuietlyAndAsksToOpen) {
  // A nested path checks that begin creates every missing level.
  out = dir + "/a/b/out";
  for (int time = 0; time < 2; ++time) {  // the second time the folders exist already
    SCOPED_TRACE(time);
    Scan scan(device, out, "flatbed", false, 300);
    // The calls are cleared after the constructor, so its setDelegate is not counted and begin's
    // open request is the only call left.
    device->calls.clear();
    scan.begin();
    EXPECT_TRUE(fs::is_directory(out));
    // The staging folder is made for this user alone, both when it is first created and when it
    // already exists.
    EXPECT_EQ(fs::status(out + "/.qev-incoming").permissions(), fs::perms(0700));
    // The output folder holds nothing but the staging folder, so begin's write checks leave no
    // file behind.
    EXPECT_EQ(qevtest::names(out), std::vector<std::string>{".qev-incoming"});
    EXPECT_EQ(qevtest::names(out + "/.qev-incoming"), std::vector<std::string>{});
    EXPECT_EQ(device->calls, (std::vector<std::string>{"requestOpenSession"}));
    // The loop is not run, so begin alone must emit nothing.
    EXPECT_TRUE(capture.events.empty());
  }
}

TEST_F(ScanSession, EachCallbackEndsOrGoesOnAsItsConditionSays) {
  using Setup = std::function<void(fake::Device&)>;
  struct {
    const char* name;
    Setup setup;
    std::string source;
    std::vector<json> events;
    // The status is 1 for every case that ends in an error event and 0 for each that ends with
    // done.
    int status;
  } cases[] = {
      {"open fails: the cause's code",
       [](fake::Device& d) {
         // A cause with a code of its own keeps that code: the event says busy, not open_failed.
         d.openError = Error{"Device busy", Code::busy};
       },
       "flatbed",
       {error("busy", "The scanner did not open: Device busy")},
       1},
      {"open fails for a cause without a code",
       [](fake::Device& d) { d.openError = Error{"Error during device I/O"}; },
       "flatbed",
       {error("open_failed", "The scanner did not open: Error during device I/O")},
       1},
      {"no flatbed",
       [](fake::Device& d) { d.units = {feederUnit}; },
       "flatbed",
       {opened(), error("no_flatbed", "This scanner has no flatbed.")},
       1},
      {"Flatbed asks for the feeder",
       [](fake::Device& d) { d.units = {flatbedUnit}; },
       "Flatbed",
       {opened(), error("no_feeder", "This scanner has no document feeder.")},
       1},
      {"adf asks for the feeder",
       [](fake::Device& d) { d.units = {flatbedUnit}; },
       "adf",
       {opened(), error("no_feeder", "This scanner has no document feeder.")},
       1},
      {"the empty source asks for the feeder, of a scanner without name",
       [](fake::Device& d) {
         // With no units, the empty source asks for the feeder, because only the flatbed text
         // selects the flatbed. The run therefore ends with no_feeder.
         d.units = {};
         // With no name at all, the opened event reports "Scanner".
         d.nameText.reset();
       },
       "",
       {opened("Scanner"), error("no_feeder", "This scanner has no document feeder.")},
       1},
      {"selection fails, the empty name is sent",
       [](fake::Device& d) {
         // An empty name is still a name, so it is sent as it is.
         d.nameText = "";
         d.selectError = Error{"Invalid argument"};
       },
       "flatbed",
       {opened(""),
        error("settings_refused", "The scanner did not take the settings: Invalid argument")},
       1},
      {"stops before any page: the cause's code",
       [](fake::Device& d) {
         // The scan stops before any page with its own code, so jammed comes through and no page
         // event comes before it.
         d.completeError = Error{"Document feeder jammed", Code::jammed};
       },
       "feeder",
       {opened(), error("jammed", "The scan stopped: Document feeder jammed")},
       1},
      {"stops after two pages",
       [](fake::Device& d) {
         d.pages = 2;
         // Two pages are delivered before an error with no code. That error ends the run as
         // io_error with status 1, and the two page events stay in the stream ahead of it.
         d.completeError = Error{"Error during device I/O"};
       },
       "feeder",
       {opened(), page(target(1), 1), page(target(2), 2),
        error("io_error", "The scan stopped: Error during device I/O")},
       1},
      {"ends without pages", [](fake::Device&) {}, "flatbed", {opened(), done(0)}, 0},
      {"ends after three pages",
       [](fake::Device& d) { d.pages = 3; },
       "feeder",
       {opened(), page(target(1), 1), page(target(2), 2), page(target(3), 3), done(3)},
       0},
      {"removed while opening",
       [](fake::Device& d) { d.removal = fake::Removal::whenOpening; },
       "feeder",
       {error("disconnected", "The scanner was disconnected.")},
       1},
      {"removed while selecting",
       [](fake::Device& d) { d.removal = fake::Removal::whenSelecting; },
       "feeder",
       {opened(), error("disconnected", "The scanner was disconnected.")},
       1},
      {"removed after pages",
       [](fake::Device& d) {
         d.pages = 3;
         d.removal = fake::Removal::afterPages;
         // The scanner is removed after the second of three pages. Page 3 never arrives, and the
         // removal ends the run with disconnected.
         d.removalAfter = 2;
       },
       "feeder",
       {opened(), page(target(1), 1), page(target(2), 2),
        error("disconnected", "The scanner was disconnected.")},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A page left by the case before would make this case's move to target(1) fail and change the
    // file its event names.
    fs::remove_all(out);
    capture.events.clear();
    // Each case gets a fresh fake, set up as the fixture sets one up, so no error, removal or page
    // count carries over from the case before.
    device = std::make_shared<fake::Device>(loop);
    device->nameText = "Office";
    device->units = {flatbedUnit, feederUnit};
    c.setup(*device);
    EXPECT_EQ(run(c.source), c.status);
    EXPECT_EQ(capture.events, c.events);
    // Only a scan that ended well closes the session.
    bool closed = !device->calls.empty() && device->calls.back() == "requestCloseSession";
    // didComplete calls requestCloseSession only after done; every failure ends the process before
    // that call.
    EXPECT_EQ(closed, c.status == 0);
  }
}

TEST_F(ScanSession, PagesStayWhereTheirEventsSaidAfterAJam) {
  device->pages = 2;
  // This error has no code, so the run ends as io_error after both pages.
  device->completeError = Error{"Document feeder jammed"};
  EXPECT_EQ(run(), 1);
  // Both delivered files keep the content the fake wrote, even though the run failed.
  EXPECT_EQ(readFile(target(1)), "page 1");
  EXPECT_EQ(readFile(target(2)), "page 2");
}

// What the scanner tells of each page becomes the page event's members: a density and a sheet
// only where there is one, a side only in a duplex scan, every mode by its name.
TEST_F(ScanSession, EachPageEventTellsWhatThePageIs) {
  device->pages = 3;
  // There is one set of facts per page, in order. Page 3 leaves dpi at 0 and sheet and side at
  // their defaults, so its event has no dpi, sheet or side member.
  device->facts = {
      {.width = 2480,
       .height = 3508,
       .dpi = 300,
       .mode = PixelType::rgb,
       .sheet = 1,
       .side = Side::front,
       .blank = false,
       .ink = 1520},
      {.width = 2480,
       .height = 3508,
       .dpi = 300,
       .mode = PixelType::blackAndWhite,
       .sheet = 1,
       .side = Side::back,
       .blank = true,
       .ink = 3},
      {.width = 7, .height = 5, .dpi = 0, .mode = PixelType::gray, .blank = false, .ink = 42},
  };
  EXPECT_EQ(run(), 0);
  // The modes are sent by name: rgb as "color", blackAndWhite as "bw" and gray as "gray".
  EXPECT_EQ(capture.events, (std::vector<json>{opened(),
                                               {{"event", "page"},
                                                {"file", target(1)},
                                                {"n", 1},
                                                {"width", 2480},
                                                {"height", 3508},
                                                {"dpi", 300},
                                                {"mode", "color"},
                                                {"sheet", 1},
                                                {"side", "front"},
                                                {"blank", false},
                                                {"ink", 1520}},
                                               {{"event", "page"},
                                                {"file", target(2)},
                                                {"n", 2},
                                                {"width", 2480},
                                                {"height", 3508},
                                                {"dpi", 300},
                                                {"mode", "bw"},
                                                {"sheet", 1},
                                                {"side", "back"},
                                                {"blank", true},
                                                {"ink", 3}},
                                               {{"event", "page"},
                                                {"file", target(3)},
                                                {"n", 3},
                                                {"width", 7},
                                                {"height", 5},
                                                {"mode", "gray"},
                                                {"blank", false},
                                                {"ink", 42}},
                                               done(3)}));
}

TEST_F(ScanSession, SelectionConfiguresTheUnitItNamesInOrder) {
  // These calls follow the unit's settings in every case: the staging folder and document name,
  // the scan request, and the close that follows done.
  const std::vector<std::string> tail = {"setDownloadsFolder " + out + "/.qev-incoming",
                                         "setDocumentName qev-incoming", "requestScan",
                                         "requestCloseSession"};
  struct {
    const char* name;
    std::string source;
    // supportsDuplex is what the fake answers when asked whether it can scan both sides.
    bool duplex, supportsDuplex;
    // selects is a unit the fake selects in place of the one asked for; with none, it selects what
    // was asked.
    std::optional<UnitType> selects;
    std::vector<std::string> unitCalls;
  } cases[] = {
      {"flatbed: whole glass, no duplex",
       "flatbed",
       true,
       true,
       std::nullopt,
       {"requestSelectUnit flatbed", "setResolution 600", "setPixelDataType 2", "setBitDepth 8",
        "setScanArea 0 0 215.9 297.2"}},
      {"feeder with duplex",
       "feeder",
       true,
       true,
       std::nullopt,
       {"requestSelectUnit feeder", "setResolution 600", "setPixelDataType 2", "setBitDepth 8",
        "supportsDuplexScanning", "setDuplexScanningEnabled 1"}},
      {"feeder that cannot duplex",
       "feeder",
       true,
       false,
       std::nullopt,
       {"requestSelectUnit feeder", "setResolution 600", "setPixelDataType 2", "setBitDepth 8",
        "supportsDuplexScanning", "setDuplexScanningEnabled 0"}},
      {"feeder without duplex asks nothing",
       "feeder",
       false,
       true,
       std::nullopt,
       {"requestSelectUnit feeder", "setResolution 600", "setPixelDataType 2", "setBitDepth 8",
        "setDuplexScanningEnabled 0"}},
      {"the unit named decides, not the source",
       "flatbed",
       false,
       true,
       feederUnit,
       {"requestSelectUnit flatbed", "setResolution 600", "setPixelDataType 2", "setBitDepth 8",
        "setDuplexScanningEnabled 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device->calls.clear();
    // The same fake is kept across cases; only these two settings and its recorded calls change
    // between them.
    device->duplex = c.supportsDuplex;
    device->selects = c.selects;
    // Every case asks for 600 dpi, and the first three ask for duplex. The flatbed gets no duplex
    // call at all. A feeder is asked supportsDuplexScanning only when duplex is requested, because
    // the && skips the question when duplex is false.
    EXPECT_EQ(run(c.source, c.duplex, 600), 0);
    // Each run builds a new Scan, which sets the delegate again, so every case's calls begin with
    // setDelegate.
    std::vector<std::string> expected = {"setDelegate", "requestOpenSession"};
    expected.insert(expected.end(), c.unitCalls.begin(), c.unitCalls.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(device->calls, expected);
    // No page is scanned, yet begin made the staging folder in every case.
    EXPECT_TRUE(fs::is_directory(out + "/.qev-incoming"));
  }
}

// The mode and the size asked for go to the unit; a size that begins beyond the unit ends the
// run before the scan is asked for.
TEST_F(ScanSession, ModeAndSizeGoToTheUnit) {
  // Two worked cases. The corner case starts at 200 and 10, below 215.85 and 297.15, so
  // setScanArea receives it unchanged although it runs past the glass. The case beyond the glass
  // starts at 215.9, which is not below 215.9 - 0.05, so outside holds. refused then ends the run
  // with the glass printed by %.1f as 215.9 x 297.2.
  struct {
    const char* name;
    std::string source;
    PageStyle style;
    std::optional<Area> size;
    std::vector<std::string> unitCalls;  // after the resolution
    std::string refused;                 // the error's message, when it is one
  } cases[] = {
      {"gray on the glass",
       "flatbed",
       {.mode = PixelType::gray},
       std::nullopt,
       {"setPixelDataType 1", "setBitDepth 8", "setScanArea 0 0 215.9 297.2"}},
      {"an A5 sheet in the feeder, in black and white",
       "feeder",
       {.mode = PixelType::blackAndWhite},
       Area{0, 0, 148, 210},
       {"setPixelDataType 0", "setBitDepth 8", "setDuplexScanningEnabled 0",
        "setScanArea 0 0 148 210"}},
      {"a corner of the glass, larger than it",
       "flatbed",
       {},
       Area{200, 10, 100, 500},
       {"setPixelDataType 2", "setBitDepth 8", "setScanArea 200 10 100 500"}},
      {"beyond the glass",
       "flatbed",
       {},
       Area{215.9, 0, 10, 10},
       {"setPixelDataType 2", "setBitDepth 8"},
       "The scanner did not take the settings: The area lies beyond the flatbed's 215.9 x 297.2 "
       "mm."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device->calls.clear();
    capture.events.clear();
    // Every case uses duplex off and 600 dpi, and progress stays off as it does in run.
    auto status = run(c.source, false, 600, c.style, c.size);
    // The selection follows the source text, and the resolution comes before each case's own
    // calls.
    std::vector<std::string> calls = {
        "setDelegate", "requestOpenSession",
        c.source == "flatbed" ? "requestSelectUnit flatbed" : "requestSelectUnit feeder",
        "setResolution 600"};
    calls.insert(calls.end(), c.unitCalls.begin(), c.unitCalls.end());
    // Only as many calls as expected are compared. The scanning case then needs no repeat of the
    // folder, name, scan and close calls that follow.
    std::vector<std::string> got(
        device->calls.begin(),
        device->calls.begin() + std::min(device->calls.size(), calls.size()));
    EXPECT_EQ(got, calls);
    // An empty refused marks a case that goes on to scan.
    if (c.refused.empty()) {
      EXPECT_EQ(status, 0);
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(capture.events.back(), error("settings_refused", c.refused));
    // The refusal comes in didSelect, so requestScan is never reached.
    EXPECT_EQ(std::count(device->calls.begin(), device->calls.end(), "requestScan"), 0);
  }
}

TEST_F(ScanSession, PageMoveNeverReplacesAnExistingFile) {
  // An earlier run in the same second left a page 3.
  fs::create_directories(out);
  // target(3) already holds a file, and the move does not replace it, so page 3 cannot be moved
  // there.
  std::ofstream(target(3)) << "earlier";
  device->pages = 4;
  EXPECT_EQ(run(), 0);
  // Page 3's event names its staged path, where the page stays. Page 4 still gets target(4),
  // because didScan takes the number before the move. A failed move does not end the run: the
  // status is 0 and done counts 4 pages.
  EXPECT_EQ(capture.events, (std::vector<json>{opened(), page(target(1), 1), page(target(2), 2),
                                               page(staged(3), 3), page(target(4), 4), done(4)}));
  EXPECT_EQ(readFile(target(3)), "earlier");
  EXPECT_EQ(readFile(staged(3)), "page 3");
  EXPECT_EQ(readFile(target(4)), "page 4");
}

// A folder that cannot take pages ends the run with its cause before the scanner is asked
// to open, so that no sheet is fed for a page with nowhere to go.
TEST_F(ScanSession, AnUnusableFolderEndsTheRunBeforeTheScannerOpens) {
  struct {
    const char* name;
    std::function<void(const std::string& dir)> setup;
    std::string out;  // in `dir`
    // The cause is the error text after the fixed prefix.
    std::string cause;
  } cases[] = {
      {"the output folder is a plain file",
       [](const std::string& d) { std::ofstream(d + "/file") << ""; }, "file", "Not a directory"},
      {"the output folder is under a plain file",
       [](const std::string& d) { std::ofstream(d + "/file") << ""; }, "file/out",
       "Not a directory"},
      {"the staging folder is a symbolic link",
       [](const std::string& d) {
         fs::create_directories(d + "/out");
         fs::create_directory(d + "/elsewhere");
         // The staging name is a link to a folder of the test's own, and begin refuses it rather
         // than follow it.
         fs::create_directory_symlink(d + "/elsewhere", d + "/out/.qev-incoming");
       },
       "out", ".qev-incoming is a symbolic link"},
      {"the staging folder is a plain file",
       [](const std::string& d) {
         fs::create_directories(d + "/out");
         std::ofstream(d + "/out/.qev-incoming") << "";
       },
       "out", ".qev-incoming is not a folder"},
      {"others may write the staging folder",
       [](const std::string& d) {
         fs::create_directories(d + "/out/.qev-incoming");
         // Mode 0777 lets other users write the folder, which begin refuses.
         fs::permissions(d + "/out/.qev-incoming", fs::perms(0777));
       },
       "out", ".qev-incoming can be written by other users"},
  };
  // Each case gets its own root, so one case's files cannot affect another's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qevtest::TempDir root;
    c.setup(root.path());
    out = root / c.out;
    capture.events.clear();
    device->calls.clear();
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(capture.events,
              std::vector<json>{
                  error("folder_unusable", "The output folder cannot be used: " + c.cause)});
    // Only the constructor's setDelegate appears: begin failed before it could request the open.
    EXPECT_EQ(device->calls, std::vector<std::string>{"setDelegate"});
    // Nothing was written through the link into `elsewhere`.
    EXPECT_EQ(qevtest::names(root / "elsewhere"), std::vector<std::string>{});
  }
}

// The staging folder is used through what `begin` opened: swapped for a symbolic link in the
// middle of the run, it redirects no page.
TEST_F(ScanSession, AStagingFolderSwappedDuringTheRunRedirectsNoPage) {
  device->pages = 2;
  fs::create_directory(dir + "/elsewhere");
  Scan scan(device, out, "feeder", false, 300);
  auto status = qevtest::Capture::endOf([&] {
    scan.begin();
    fs::rename(out + "/.qev-incoming", out + "/moved");
    // After begin has opened the staging folder, the real one is renamed away and a link to
    // `elsewhere` takes its name. The scanner was given what begin opened, not the name.
    fs::create_directory_symlink(dir + "/elsewhere", out + "/.qev-incoming");
    loop.runUntil(RunLoop::Clock::now() + 10s);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(capture.events,
            (std::vector<json>{opened(), page(target(1), 1), page(target(2), 2), done(2)}));
  EXPECT_EQ(readFile(target(2)), "page 2");
  EXPECT_EQ(qevtest::names(dir + "/elsewhere"), std::vector<std::string>{});
  // No page landed in `elsewhere`. `moved`, the real staging folder, is empty because both pages
  // were moved out of it into the output folder.
  EXPECT_EQ(qevtest::names(out + "/moved"), std::vector<std::string>{});
}

}  // namespace
}  // namespace qev
