/*
 * Turns a qev scan job into SANE option settings, and reads a device's abilities out of its option
 * descriptors. SaneOptions holds the index and descriptor of each named option of one handle. It
 * rebuilds that list whenever a control call reports that the backend reloaded its options, so
 * entries found before a set may be gone after it. The free functions classify the backend's
 * free-text names of sources and modes by substring, map resolution constraints to whole numbers,
 * and write source, page size, mode, depth and scan area through a Setter.
 */
#include "host/options.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "host/text.h"

namespace qev {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Goes through unsigned char, since std::tolower is undefined for negative values other than
  // EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool allows(const SANE_Option_Descriptor& option, SANE_Word value) {
  if (option.constraint_type == SANE_CONSTRAINT_WORD_LIST) {
    const SANE_Word* list = option.constraint.word_list;
    // A word list holds its length in its first word and the values after it. A range is checked
    // against its bounds only, not against its step, and any other constraint allows every value.
    return std::find(list + 1, list + 1 + list[0], value) != list + 1 + list[0];
  }
  if (option.constraint_type == SANE_CONSTRAINT_RANGE) {
    return value >= option.constraint.range->min && value <= option.constraint.range->max;
  }
  return true;
}

// Whether a depth option allows `depth` bits.
bool offersDepth(const SaneOptions& options, SANE_Word depth) {
  const SANE_Option_Descriptor* d = options.find("depth");
  return d && d->type == SANE_TYPE_INT && allows(*d, depth);
}

// Where a feeder's sheet begins across its width, from its left edge: airscan tells how the
// feeder aligns its sheets (`adf-justification-x`) but leaves the window where it is asked
// for; elsewhere a window counts from the left edge (or, with a page size, the backend
// centres it).
double sheetLeft(SaneOptions& options, double range, double sheet) {
  auto justified = options.text("adf-justification-x");
  // Gives 0 when the option is missing or inactive, or when the feeder is no wider than the sheet,
  // since there is then nothing to centre.
  if (!justified || range <= sheet) return 0;
  std::string how = *justified;
  for (char& c : how) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Example: for a range of 216 and a sheet of 210, a centred feeder puts the sheet's left edge at
  // 3 and a right-aligned one at 6; any other value, such as left, gives 0.
  if (how == "center" || how == "centre") return (range - sheet) / 2;
  if (how == "right") return range - sheet;
  return 0;
}

}  // namespace

SourceKind sourceKind(std::string_view source) {
  std::string s = lower(source);
  // Duplex is tried first, since a name such as "ADF Duplex" also holds "adf". "normal" counts as
  // flatbed only when it is the whole name.
  if (contains(s, "duplex")) return SourceKind::duplex;
  if (contains(s, "adf") || contains(s, "feeder") || contains(s, "automatic document") ||
      contains(s, "sheet")) {
    return SourceKind::feeder;
  }
  if (contains(s, "flatbed") || contains(s, "flat bed") || s == "normal" ||
      contains(s, "document table") || contains(s, "platen") || contains(s, "glass")) {
    return SourceKind::flatbed;
  }
  return SourceKind::other;
}

Sources sortSources(const std::vector<std::string>& entries) {
  Sources sources;
  for (const auto& e : entries) {
    switch (sourceKind(e)) {
      case SourceKind::flatbed:
        // Only the first entry of each kind is kept, so a backend listing two flatbed names is set
        // to the first of them.
        if (!sources.flatbed) sources.flatbed = e;
        break;
      case SourceKind::feeder:
        if (!sources.feeder) sources.feeder = e;
        break;
      case SourceKind::duplex:
        if (!sources.duplex) sources.duplex = e;
        break;
      case SourceKind::other:
        break;
    }
  }
  // A device whose only feeder source is its duplex one still gets a feeder unit, and both one-
  // and two-sided feeder jobs then select that source.
  if (!sources.feeder) sources.feeder = sources.duplex;
  return sources;
}

std::vector<UnitType> unitTypes(const std::optional<Sources>& sources, std::string_view type) {
  std::vector<UnitType> units;
  if (sources) {
    if (sources->flatbed) units.push_back(flatbedUnit);
    if (sources->feeder) units.push_back(feederUnit);
  }
  // The sources decide whenever a flatbed or a feeder was found; only otherwise does the device's
  // type text decide.
  if (!units.empty()) return units;
  std::string t = lower(type);
  bool feeder = contains(t, "sheetfed") || contains(t, "sheet-fed") || contains(t, "adf");
  // Example: "sheetfed scanner" gives only a feeder, "flatbed scanner" or an empty type gives only
  // a flatbed, and a type holding both "flatbed" and "adf" gives both units, flatbed first.
  if (contains(t, "flatbed") || !feeder) units.push_back(flatbedUnit);
  if (feeder) units.push_back(feederUnit);
  return units;
}

std::optional<std::string> adfMode(const std::vector<std::string>& modes, bool duplex) {
  for (const auto& m : modes) {
    // Returns the first mode whose name holds "duplex" exactly when duplex is asked for, and none
    // when every mode is of the other kind.
    if (contains(lower(m), "duplex") == duplex) return m;
  }
  return std::nullopt;
}

double pageSide(double current, std::pair<double, double> range, double wanted) {
  // Never shrinks a side the backend already has, and the upper bound is kept at least the lower,
  // which std::clamp requires. Example: current 100, range 0 to 300 and wanted 216 give 216; a
  // current 250 stays 250; a wanted 400 is cut to 300.
  return std::clamp(std::max(current, wanted), range.first, std::max(range.first, range.second));
}

namespace {

// Modes that scatter dots instead of telling gray or black from white: never taken.
bool dithered(const std::string& lower) {
  return contains(lower, "halftone") || contains(lower, "dither") || contains(lower, "diffusion");
}

// More than 8 bits a sample ("48 bits color", "16bit Gray", "12bit Color"): taken only where
// there is nothing else of the kind, since qev keeps 8.
bool deep(const std::string& lower) {
  // Matched as substrings, so "Color 24bit" is not deep, but a name holding "16" anywhere is.
  for (std::string_view bits : {"12", "14", "16", "36", "42", "48"}) {
    if (contains(lower, bits)) return true;
  }
  return false;
}

// The first entry spelt as one of `exact`, else the first that holds one of `parts`, neither
// dithered nor (while there is another) deep, nor holding one of `unlike`.
std::optional<std::string> kind(const std::vector<std::string>& modes,
                                std::initializer_list<std::string_view> exact,
                                std::initializer_list<std::string_view> parts,
                                std::initializer_list<std::string_view> unlike = {}) {
  // An exact spelling wins over any partial match, wherever it stands in the list.
  for (const auto& m : modes) {
    std::string l = lower(m);
    for (auto x : exact) {
      if (l == x) return m;
    }
  }
  // The first pass skips deep modes and the second allows them, so a deep mode is taken only when
  // no shallower one matches. Example: given "48 bits color" and "24 bits color", neither spelt
  // exactly, the first pass skips the 48-bit one and returns "24 bits color".
  for (bool deepToo : {false, true}) {
    for (const auto& m : modes) {
      std::string l = lower(m);
      if (dithered(l) || (deep(l) && !deepToo)) continue;
      if (std::any_of(unlike.begin(), unlike.end(), [&](auto u) { return contains(l, u); }))
        continue;
      if (std::any_of(parts.begin(), parts.end(), [&](auto p) { return contains(l, p); })) return m;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> nativeMode(const std::vector<std::string>& modes, PixelType pixelType) {
  switch (pixelType) {
    case PixelType::rgb:
      // Names holding "negative" or "infrared" are never taken as plain colour by a partial match.
      return kind(modes, {"color", "colour", "24bit color"}, {"color", "colour", "rgb"},
                  {"negative", "infrared"});
    case PixelType::gray:
      return kind(modes, {"gray", "grey", "true gray"}, {"gray", "grey"});
    case PixelType::blackAndWhite:
      return kind(modes, {"lineart", "binary", "black & white", "black and white"},
                  {"lineart", "line art", "binary", "black"});
  }
  // Reached only for a value outside the three cases.
  return std::nullopt;
}

std::optional<std::string> modeFor(const std::vector<std::string>& modes, PixelType pixelType) {
  // Both lookups run on every call, since each case falls back on the other.
  auto gray = nativeMode(modes, PixelType::gray);
  auto colour = nativeMode(modes, PixelType::rgb);
  switch (pixelType) {
    case PixelType::rgb:
      return colour ? colour : gray;
    case PixelType::gray:
      return gray ? gray : colour;
    case PixelType::blackAndWhite:
      // With no lineart-like mode, black and white falls back on gray and then on colour; setMode
      // then decides whether one bit a pixel can be asked for through depth.
      if (auto lineart = nativeMode(modes, PixelType::blackAndWhite)) return lineart;
      return gray ? gray : colour;
  }
  return std::nullopt;
}

Resolutions resolutionsOf(const SANE_Option_Descriptor& option) {
  Resolutions out;
  bool fixed = option.type == SANE_TYPE_FIXED;
  if (option.type != SANE_TYPE_INT && !fixed) return out;
  auto value = [&](SANE_Word w) { return fixed ? SANE_UNFIX(w) : static_cast<double>(w); };
  switch (option.constraint_type) {
    case SANE_CONSTRAINT_WORD_LIST: {
      const SANE_Word* list = option.constraint.word_list;
      // list[0] is the count; values of a fixed-point list are unfixed and rounded to whole
      // numbers.
      for (SANE_Word i = 1; i <= list[0]; ++i) {
        out.add(static_cast<std::int64_t>(std::llround(value(list[i]))));
      }
      break;
    }
    case SANE_CONSTRAINT_RANGE: {
      const SANE_Range* r = option.constraint.range;
      double min = value(r->min), max = value(r->max), quant = value(r->quant);
      // A step of 0 allows every value; a fractional step allows every integer.
      std::int64_t step = quant >= 1 && quant == std::floor(quant) ? std::llround(quant) : 1;
      // Example: a fixed range from 74.5 to 600.7 with step 25 gives 75 to 600 by 25, while a step
      // of 0.5 gives every whole number from 75 to 600.
      out.add(static_cast<std::int64_t>(std::ceil(min)), static_cast<std::int64_t>(std::floor(max)),
              step);
      break;
    }
    default:
      // With no usable constraint, every value from 1 to 65535 is offered.
      out.add(1, 65535);
  }
  return out;
}

void SaneOptions::reload() {
  // Cleared first, so a handle whose count cannot be read ends up with no options at all.
  entries.clear();
  // Option 0 holds the count of options, itself included, which is why the loop starts at 1.
  const SANE_Option_Descriptor* first = sane_get_option_descriptor(handle, 0);
  SANE_Int count = 0;
  if (first == nullptr ||
      sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) {
    return;
  }
  for (SANE_Int i = 1; i < count; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
    // Nameless descriptors are left out, since every lookup goes by name.
    if (d != nullptr && d->name != nullptr) entries.push_back({i, d});
  }
}

const SaneOptions::Entry* SaneOptions::entry(std::string_view name) const {
  for (const auto& e : entries) {
    // A linear search in which the first entry with the name wins.
    if (name == e.descriptor->name) return &e;
  }
  return nullptr;
}

const SANE_Option_Descriptor* SaneOptions::find(std::string_view name) const {
  const Entry* e = entry(name);
  return e ? e->descriptor : nullptr;
}

const SANE_Option_Descriptor* SaneOptions::settable(std::string_view name) const {
  const SANE_Option_Descriptor* d = find(name);
  // Inactive or read-only options count as absent for setting.
  if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) {
    return nullptr;
  }
  return d;
}

std::optional<std::vector<std::string>> SaneOptions::strings(std::string_view name) const {
  const SANE_Option_Descriptor* d = find(name);
  if (d == nullptr || d->type != SANE_TYPE_STRING ||
      d->constraint_type != SANE_CONSTRAINT_STRING_LIST) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  // The string list ends with a null pointer.
  for (const SANE_String_Const* s = d->constraint.string_list; *s != nullptr; ++s) {
    out.emplace_back(*s);
  }
  return out;
}

std::optional<std::pair<double, double>> SaneOptions::range(std::string_view name) const {
  const SANE_Option_Descriptor* d = find(name);
  if (d == nullptr || d->constraint_type != SANE_CONSTRAINT_RANGE) return std::nullopt;
  const SANE_Range* r = d->constraint.range;
  if (d->type == SANE_TYPE_FIXED) return std::pair{SANE_UNFIX(r->min), SANE_UNFIX(r->max)};
  if (d->type == SANE_TYPE_INT) {
    return std::pair{static_cast<double>(r->min), static_cast<double>(r->max)};
  }
  // Options of any other type, such as strings, have no numeric range.
  return std::nullopt;
}

std::optional<double> SaneOptions::number(std::string_view name) {
  const Entry* e = entry(name);
  // Only single-word, active options are read; arrays and inactive options give none.
  if (e == nullptr || !SANE_OPTION_IS_ACTIVE(e->descriptor->cap) ||
      e->descriptor->size != static_cast<SANE_Int>(sizeof(SANE_Word))) {
    return std::nullopt;
  }
  SANE_Word w = 0;
  // Read before control, which may reload the options and so replace the entry that e points to.
  SANE_Value_Type type = e->descriptor->type;
  if (control(*e, SANE_ACTION_GET_VALUE, &w) != SANE_STATUS_GOOD) return std::nullopt;
  return type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
}

std::optional<std::string> SaneOptions::text(std::string_view name) {
  const Entry* e = entry(name);
  if (e == nullptr || e->descriptor->type != SANE_TYPE_STRING || e->descriptor->size <= 0 ||
      !SANE_OPTION_IS_ACTIVE(e->descriptor->cap)) {
    return std::nullopt;
  }
  // One byte larger than the option and zero-filled, so the text still ends with a zero when the
  // backend fills the whole size.
  std::vector<char> buffer(static_cast<std::size_t>(e->descriptor->size) + 1, '\0');
  if (control(*e, SANE_ACTION_GET_VALUE, buffer.data()) != SANE_STATUS_GOOD) return std::nullopt;
  return std::string(buffer.data());
}

SANE_Status SaneOptions::setString(std::string_view name, const std::string& value) {
  const Entry* e = entry(name);
  if (e == nullptr || e->descriptor->type != SANE_TYPE_STRING) return SANE_STATUS_UNSUPPORTED;
  // At least the option's size, and one byte more than the value so that the value ends with a
  // zero.
  std::vector<char> buffer(
      std::max<std::size_t>(static_cast<std::size_t>(e->descriptor->size), value.size() + 1), '\0');
  std::copy(value.begin(), value.end(), buffer.begin());
  return control(*e, SANE_ACTION_SET_VALUE, buffer.data());
}

SANE_Status SaneOptions::setNumber(std::string_view name, double value) {
  const Entry* e = entry(name);
  if (e == nullptr || e->descriptor->size != static_cast<SANE_Int>(sizeof(SANE_Word))) {
    return SANE_STATUS_UNSUPPORTED;
  }
  SANE_Word w;
  switch (e->descriptor->type) {
    case SANE_TYPE_FIXED:
      w = SANE_FIX(value);
      break;
    case SANE_TYPE_INT:
      w = static_cast<SANE_Word>(std::lround(value));
      break;
    case SANE_TYPE_BOOL:
      // Any nonzero value is true; integers are rounded to the nearest word.
      w = value != 0 ? SANE_TRUE : SANE_FALSE;
      break;
    default:
      return SANE_STATUS_UNSUPPORTED;
  }
  return control(*e, SANE_ACTION_SET_VALUE, &w);
}

SANE_Status SaneOptions::control(const Entry& e, SANE_Action action, void* value) {
  SANE_Int info = 0;
  SANE_Status status = sane_control_option(handle, e.index, action, value, &info);
  // A reload replaces every entry and descriptor pointer, so callers must not keep an Entry or
  // descriptor across this call; the status returned is still that of the control.
  if (status == SANE_STATUS_GOOD && (info & SANE_INFO_RELOAD_OPTIONS) != 0) reload();
  return status;
}

Sides sidesOf(const SaneOptions& options, const std::optional<Sources>& sources) {
  Sides sides;
  // A device with its own duplex source chooses sides by source alone, so adf-mode and the duplex
  // toggle are not looked at.
  if (sources && sources->duplex) {
    sides.source = sources->duplex;
    return sides;
  }
  // adf-mode counts only when it is a settable string list.
  if (auto modes = options.strings("adf-mode"); modes && options.settable("adf-mode")) {
    sides.oneSide = adfMode(*modes, false);
    sides.twoSides = adfMode(*modes, true);
  }
  const SANE_Option_Descriptor* d = options.settable("duplex");
  sides.toggle = d && d->type == SANE_TYPE_BOOL;
  return sides;
}

void setSource(Setter& setter, const std::optional<Sources>& sources, const wire::ScanJob& job) {
  SaneOptions& options = setter.options;
  const bool flatbed = job.unit == flatbedUnit;
  const bool duplex = !flatbed && job.duplex;
  if (sources && options.settable("source")) {
    auto wanted = flatbed ? sources->flatbed
                          : (duplex && sources->duplex ? sources->duplex : sources->feeder);
    if (wanted) setter.set("source", *wanted);
  }
  Sides sides = sidesOf(options, sources);
  // With a duplex source, the source set above already decides the sides.
  if (sides.source) return;
  if (auto mode = duplex ? sides.twoSides : sides.oneSide) setter.set("adf-mode", *mode);
  // adf-mode and the duplex toggle are each set only when the device offers them, and both may be
  // set.
  if (sides.toggle) setter.set("duplex", duplex ? 1.0 : 0.0);
}

void setPageSize(Setter& setter, const std::optional<Area>& sheet) {
  SaneOptions& options = setter.options;
  std::pair<const char*, double> sides[] = {
      {"page-width", sheet ? sheet->x + sheet->width : pageWidth},
      {"page-height", sheet ? sheet->y + sheet->height : pageHeight}};
  for (auto [name, wanted] : sides) {
    auto range = options.range(name);
    if (!range || !options.settable(name)) continue;
    // A given sheet is clamped into range as asked, even below the current value. Otherwise
    // pageSide keeps the larger of the current value and the default, starting from the range's
    // minimum when the current value cannot be read.
    double value = sheet ? std::clamp(wanted, range->first, std::max(range->first, range->second))
                         : pageSide(options.number(name).value_or(range->first), *range, wanted);
    setter.set(name, value);
  }
}

void setMode(Setter& setter, const wire::ScanJob& job) {
  SaneOptions& options = setter.options;
  std::optional<std::string> mode;
  if (auto modes = options.strings("mode"); modes && options.settable("mode")) {
    // modeFor may fall back on another kind; nothing is set when no mode matches at all.
    mode = modeFor(*modes, job.pixelType);
    if (mode) setter.set("mode", *mode);
  }
  if (const SANE_Option_Descriptor* d = options.settable("depth")) {
    // Black and white is one bit a pixel, also where it is a depth of the gray mode; not of a
    // colour mode it is made from, whose bits would be colours.
    bool colour = mode && mode == nativeMode({*mode}, PixelType::rgb);
    // Example: a black-and-white job with modes "Gray" and "Color" picks "Gray" and asks for depth
    // 1; with only "Color", it keeps the job's depth.
    SANE_Word depth = job.pixelType == PixelType::blackAndWhite && !colour ? 1 : job.depth;
    if (d->type == SANE_TYPE_INT && allows(*d, depth)) {
      setter.set("depth", static_cast<double>(depth));
    }
  }
}

void setArea(Setter& setter, const wire::ScanJob& job) {
  SaneOptions& options = setter.options;
  auto x = options.range("br-x"), y = options.range("br-y");
  auto left = options.range("tl-x"), top = options.range("tl-y");
  // All four corners need a range; otherwise the area is left as the backend has it.
  if (!(x && y && left && top)) return;
  // Defaults to the whole bed: top-left at the minima and bottom-right at the maxima.
  double tlx = left->first, tly = top->first, brx = x->second, bry = y->second;
  // An empty area (a backend that reports no size) would scan nothing: the whole bed then.
  bool given = job.area && job.area->width > 0 && job.area->height > 0;
  bool feeder = job.unit != flatbedUnit;
  if (given) {
    const Area& a = *job.area;
    // Example: with a tl-x range of 0 to 216, a br-x maximum of 216, an area at x 0 of width 210
    // and a centred feeder without page-width, across is 3, so tl-x becomes 3 and br-x 213.
    double across = feeder && !options.settable("page-width")
                        ? sheetLeft(options, x->second - left->first, a.x + a.width)
                        : 0;
    // Each corner is measured from its range's minimum and then clamped into the range of its own
    // option.
    tlx = std::clamp(left->first + across + a.x, left->first, left->second);
    tly = std::clamp(top->first + a.y, top->first, top->second);
    brx = std::clamp(left->first + across + a.x + a.width, x->first, x->second);
    bry = std::clamp(top->first + a.y + a.height, y->first, y->second);
  }
  std::pair<const char*, double> area[] = {
      {"tl-x", tlx}, {"tl-y", tly}, {"br-x", brx}, {"br-y", bry}};
  for (const auto& [name, value] : area) {
    // Options that are not settable are skipped, so the backend may keep some of its corners.
    if (options.settable(name)) setter.set(name, value);
  }
  // A failure the setter has already recorded is kept as it is instead of being checked again.
  if (!given || setter.status != SANE_STATUS_GOOD) return;
  // hp5590 takes anything and fails only when the scan starts.
  auto taken = [&](const char* name, double wanted) {
    // Reads back what the backend holds, falling back on the asked value when it cannot be read; a
    // bottom-right at or before the top-left counts as an empty area.
    return options.number(name).value_or(wanted);
  };
  if (taken("br-x", brx) <= taken("tl-x", tlx) || taken("br-y", bry) <= taken("tl-y", tly)) {
    setter.status = SANE_STATUS_INVAL;
  }
}

std::vector<PixelType> nativeModes(const SaneOptions& options) {
  std::vector<PixelType> out;
  auto modes = options.strings("mode");
  if (!modes) return out;
  for (PixelType type : allModes) {
    bool native = nativeMode(*modes, type).has_value();
    if (type == PixelType::blackAndWhite && !native) {
      // Black and white also counts as native when a gray mode exists and depth offers 1 bit,
      // which is what setMode would then ask for.
      native = nativeMode(*modes, PixelType::gray) && offersDepth(options, 1);
    }
    if (native) out.push_back(type);
  }
  return out;
}

}  // namespace qev
