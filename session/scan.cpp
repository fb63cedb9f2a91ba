#include "session/scan.h"

#include <algorithm>
#include <cstdio>

#include "base/end.h"
#include "base/event.h"
#include "base/names.h"
#include "base/same_text.h"
#include "platform/files.h"
#include "session/delivery.h"
#include "session/paper.h"
#include "session/resolution.h"

namespace qev {

namespace {

// The scanner writes its pages here, inside the output folder, before they are moved.
constexpr const char* staging = ".qev-incoming";
constexpr const char* documentName = "qev-incoming";

[[noreturn]] void unusable(const Error& error) {
  fail(Code::folderUnusable, "The output folder cannot be used: ", error);
}

[[noreturn]] void refused(const Error& error) {
  fail(Code::settingsRefused, "The scanner did not take the settings: ", error);
}

// Why an area is not taken that lies wholly beyond a unit of `largest`.
Error beyond(Size largest, bool feeder) {
  char text[160];
  std::snprintf(text, sizeof text, "The area lies beyond the %s's %.1f x %.1f mm.",
                feeder ? "feeder" : "flatbed", largest.width, largest.height);
  return Error{text};
}

}  // namespace

Scan::Scan(std::shared_ptr<Device> device, std::string out, std::string source, bool duplex,
           std::int64_t dpi, bool progress, PageStyle style, std::optional<Area> size)
    : device(std::move(device)),
      out(std::move(out)),
      source(std::move(source)),
      duplex(duplex),
      dpi(dpi),
      progress(progress),
      style(style),
      size(size) {
  this->device->setDelegate(this);
}

void Scan::begin() {
  // Everything a page needs on disk is tried before the scanner is opened, so that a folder
  // that cannot take pages feeds no sheet. The staging folder must be qev's own: another
  // user who could write it could swap a page between its scan and its move. In a folder
  // shared with another user who scanned there first, the user stages in one of their own.
  if (Outcome made = makeFolder(out); !made.ok()) unusable(made.error());
  Outcome opened;
  folder = Folder::open(out, opened);
  if (!folder) unusable(opened.error());
  incoming = Folder::stage(*folder, staging, opened);
  if (!incoming) unusable(opened.error());
  // What a run that was killed left half written goes; whole pages stay.
  removeLeftovers(*incoming, documentName);
  // Pages are written in the one and moved into the other.
  if (Outcome writable = checkWritable(*incoming); !writable.ok()) unusable(writable.error());
  if (Outcome writable = checkWritable(*folder); !writable.ok()) unusable(writable.error());
  device->requestOpenSession();
}

void Scan::didOpen(Device& scanner, const std::optional<Error>& error) {
  if (error) fail(Code::openFailed, "The scanner did not open: ", *error);
  emit({{"event", "opened"}, {"name", scanner.name().value_or("Scanner")}});
  const bool flatbed = sameText(source, "flatbed");
  const UnitType type = flatbed ? flatbedUnit : feederUnit;
  auto units = device->availableUnitTypes();
  if (std::find(units.begin(), units.end(), type) == units.end()) {
    if (flatbed) fail(Code::noFlatbed, "This scanner has no flatbed.");
    fail(Code::noFeeder, "This scanner has no document feeder.");
  }
  device->requestSelectUnit(type);
}

void Scan::didSelect(Device& scanner, Unit& unit, const std::optional<Error>& error) {
  if (error) refused(*error);
  unit.setResolution(
      chooseResolution(dpi, unit.supportedResolutions(), unit.preferredResolutions()));
  unit.setPixelDataType(style.mode);
  unit.setBitDepth(bitDepth8);
  // The kind of unit the scanner selected decides, not what was asked for.
  const bool feeder = unit.type() == feederUnit;
  if (feeder) unit.setDuplexScanningEnabled(duplex && unit.supportsDuplexScanning());
  if (size) {
    // A size larger than the unit is cut to it; one that begins beyond it scans nothing.
    Size largest = unit.largestSize();
    if (outside(*size, largest)) refused(beyond(largest, feeder));
    unit.setScanArea(*size);
  } else if (!feeder) {
    Size glass = unit.physicalSize();
    unit.setScanArea({.x = 0, .y = 0, .width = glass.width, .height = glass.height});
  }
  scanner.setDownloadsFolder(*incoming);
  scanner.setDocumentName(documentName);
  // Without being asked for, progress is not even counted: the stream stays as it always was.
  if (progress) scanner.setReportsProgress(true);
  scanner.setQuality(style.quality);
  scanner.requestScan();
}

void Scan::didProgress(Device&, const PageProgress& report) {
  if (!progress) return;
  const std::int64_t figure = report.figure();
  if (report.page == shownPage && figure <= shownFigure) return;
  shownPage = report.page;
  shownFigure = figure;
  emit({{"event", "progress"}, {"n", report.page}, {report.known() ? "percent" : "lines", figure}});
}

void Scan::didScan(Device&, const std::string& path, const PageFacts& page) {
  // The number is taken before the move and stays taken whatever the move does.
  std::int64_t n = ++pages;
  Event event{{"event", "page"},
              {"file", deliver(*incoming, path, *folder, n)},
              {"n", n},
              {"width", std::int64_t{page.width}},
              {"height", std::int64_t{page.height}}};
  if (page.dpi > 0) event.emplace_back("dpi", std::int64_t{page.dpi});
  event.emplace_back("mode", modeName(page.mode));
  if (page.sheet > 0) event.emplace_back("sheet", page.sheet);
  if (page.side != Side::none)
    event.emplace_back("side", page.side == Side::front ? "front" : "back");
  event.emplace_back("blank", page.blank);
  event.emplace_back("ink", page.ink);
  emit(event);
}

void Scan::didComplete(Device& scanner, const std::optional<Error>& error) {
  // An error ends the scan as a failure even after pages: a jam on sheet 3 of 20 is no
  // finished batch. The pages delivered so far stay where their events said. A cause that
  // tells no kind of its own (an I/O error of the scanner or the disk, an image that cannot
  // be made) is the scan's I/O failure. A setting the scanner refused before any page stops
  // nothing: it is told as such.
  if (error && error->code == Code::settingsRefused) refused(*error);
  if (error) fail(Code::ioError, "The scan stopped: ", *error);
  emit({{"event", "done"}, {"pages", pages}});
  scanner.requestCloseSession();
  end(0);
}

void Scan::didRemove(Device&) { fail(Code::disconnected, "The scanner was disconnected."); }

}  // namespace qev
