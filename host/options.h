#pragma once

// The options of an open SANE device, looked up by their well-known names ("source",
// "mode", "resolution", "tl-x" …), and the rules that map the scanner service's settings
// onto them. Worker thread only, like every SANE call.

#include <sane/sane.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/resolutions.h"
#include "common/units.h"
#include "common/wire.h"

namespace qev {

enum class SourceKind { flatbed, feeder, duplex, other };

// What a `source` entry selects, as backends spell it (Flatbed, FlatBed, Normal, Document
// Table, ADF, ADF Front, ADF Duplex, Automatic Document Feeder …), ignoring letter case.
SourceKind sourceKind(std::string_view source);

// The spellings of a device's sources, the first of each kind.
struct Sources {
  std::optional<std::string> flatbed;
  std::optional<std::string> feeder;  // a duplex-only feeder when there is no other
  std::optional<std::string> duplex;
};
Sources sortSources(const std::vector<std::string>& entries);

// The functional unit types of a device: from its sources when it has any of a known kind,
// else guessed from the type string of SANE's listing, where backends tell it reliably:
// "sheetfed scanner" (plustek, avision) and "ADF scanner" (escl) a feeder, "flatbed or ADF
// scanner" (escl) both, anything else a flatbed (also "flatbed scanner" from genesys, epson2
// and kodakaio, which say so even with a feeder, and "film scanner" from avision).
std::vector<UnitType> unitTypes(const std::optional<Sources>& sources, std::string_view type);

// The entry of an `adf-mode` list (epson2, kodakaio: "Simplex", "Duplex") that scans one or
// both sides of each sheet; none when the list has no such entry.
std::optional<std::string> adfMode(const std::vector<std::string>& modes, bool duplex);

// The smallest page a feeder is set to, so that neither an A4 (210 x 297 mm) nor a Letter
// sheet (215.9 x 279.4 mm) is cut.
constexpr double pageWidth = 215.9, pageHeight = 297;  // mm

// A value for a page size option (fujitsu and canon_dr `page-width`, `page-height`) whose
// range is `range` and value `current`: at least `wanted` where the range allows it, else
// its maximum; a larger value stays.
double pageSide(double current, std::pair<double, double> range, double wanted);

// The entry of `modes` that gives a pixel data type itself, never a dithered one ("Halftone",
// "Dithered", "Gray[Error Diffusion]"): colour ("Color", brscan3's "24bit Color"), gray
// ("Gray", Brother's "True Gray"; deeper ones only where there is no other) or black and white
// ("Lineart", Brother's "Black & White"). None when the scanner has no such mode.
std::optional<std::string> nativeMode(const std::vector<std::string>& modes, PixelType pixelType);

// The entry of `modes` to scan a pixel data type in: its own, else the one qev makes it from.
// Colour falls back to gray, gray to colour, black and white to gray, then colour; none when
// nothing fits.
std::optional<std::string> modeFor(const std::vector<std::string>& modes, PixelType pixelType);

// Resolutions allowed by a resolution option, integer or fixed point, list or range.
Resolutions resolutionsOf(const SANE_Option_Descriptor& option);

class SaneOptions {
 public:
  explicit SaneOptions(SANE_Handle handle) : handle(handle) { reload(); }

  // Reads every descriptor afresh. Needed after a change that answers
  // SANE_INFO_RELOAD_OPTIONS, before any other call on the device.
  void reload();

  // The option, when the device has it.
  const SANE_Option_Descriptor* find(std::string_view name) const;
  // The option, when it is active and may be set.
  const SANE_Option_Descriptor* settable(std::string_view name) const;

  // The entries of a string-list option; none when it has no such list.
  std::optional<std::vector<std::string>> strings(std::string_view name) const;
  // The minimum and maximum of a number option with a range, in the option's unit.
  std::optional<std::pair<double, double>> range(std::string_view name) const;
  std::optional<double> number(std::string_view name);
  // The value of an active string option.
  std::optional<std::string> text(std::string_view name);

  SANE_Status setString(std::string_view name, const std::string& value);
  // Sets an integer, fixed-point or boolean option.
  SANE_Status setNumber(std::string_view name, double value);

 private:
  struct Entry {
    SANE_Int index;
    const SANE_Option_Descriptor* descriptor;
  };
  const Entry* entry(std::string_view name) const;
  SANE_Status control(const Entry& entry, SANE_Action action, void* value);

  SANE_Handle handle;
  std::vector<Entry> entries;
};

// The rules that set a scan's options, in the order of DeviceCore::apply (host/core.h):
// source and sides, page size, mode and depth, resolution, area.

// Sets options one after another until one fails, and keeps what the first failure
// answered; the options are still read after it.
struct Setter {
  SaneOptions& options;
  SANE_Status status = SANE_STATUS_GOOD;

  void set(std::string_view name, const std::string& value) {
    if (status == SANE_STATUS_GOOD) status = options.setString(name, value);
  }
  void set(std::string_view name, double value) {
    if (status == SANE_STATUS_GOOD) status = options.setNumber(name, value);
  }
};

// How a feeder is told to scan one side of each sheet or both, once its source is selected:
// a duplex source, else the entries of a string option `adf-mode` (epson2, kodakaio) or a
// switch `duplex` (hpaio), where they may be set.
struct Sides {
  std::optional<std::string> source;    // the duplex source
  std::optional<std::string> oneSide;   // of `adf-mode`
  std::optional<std::string> twoSides;  // of `adf-mode`
  bool toggle = false;                  // the switch `duplex`

  // Whether a scan with duplex asked for gives both sides.
  bool both() const { return source || twoSides || toggle; }
};

// How `options` lets a feeder scan one side or both, with the sources it has.
Sides sidesOf(const SaneOptions& options, const std::optional<Sources>& sources);

// The source, and without a duplex source the switch that chooses one side or both.
void setSource(Setter& setter, const std::optional<Sources>& sources, const wire::ScanJob& job);

// A feeder's page size (active on feeders only) bounds its area; the backends' default is a
// Letter page, which cuts the foot of an A4 sheet. With an area asked for, the page is the
// sheet it lies on: as wide as it reaches and as long (the backend centres the sheet).
void setPageSize(Setter& setter, const std::optional<Area>& sheet = std::nullopt);

// The mode, then the depth it may have reset.
void setMode(Setter& setter, const wire::ScanJob& job);

// The area: the job's for a flatbed, from its glass's top-left corner, and for a feeder with
// one, from the sheet's left and leading edges; else the whole range. Values are held to the
// ranges (some backends refuse others), read back as the backend took them, and an area that
// holds nothing is refused.
void setArea(Setter& setter, const wire::ScanJob& job);

// The modes the scanner makes itself in a unit: its colour, gray and black and white modes,
// and black and white as well where gray comes in one bit (SANE's test backend).
std::vector<PixelType> nativeModes(const SaneOptions& options);

}  // namespace qev
