#include "cli/dispatch.h"

#include <cmath>

#include "base/event.h"
#include "base/names.h"
#include "cli/args.h"
#include "session/paper.h"

namespace qev {

double waitSeconds() {
  auto wait = parseFloat(arg("--wait").value_or("4"));
  if (!wait || !std::isfinite(*wait)) return 4.0;
  return *wait;
}

PageStyle pageStyle() {
  PageStyle style;
  if (auto text = arg("--mode")) {
    auto mode = modeNamed(*text);
    if (!mode) fail(Code::usage, "Use --mode color, gray or bw.");
    style.mode = *mode;
  }
  if (auto quality = arg("--quality")) {
    auto n = parseInt(*quality);
    if (!n || *n < 1 || *n > 100) fail(Code::usage, "Use --quality with a number from 1 to 100.");
    style.quality = static_cast<int>(*n);
  }
  return style;
}

namespace {

// The area of `--size`, when given; a text that is none ends the run.
std::optional<Area> sizeArea() {
  auto text = arg("--size");
  if (!text) return std::nullopt;
  auto area = parseSize(*text);
  if (!area) {
    fail(Code::usage,
         "Use --size a3, a4, a5, a6, b5, letter, legal, or WxH or WxH+X+Y in millimetres.");
  }
  return area;
}

// The output folder's name. One that is not UTF-8 is refused: its pages could not be named in
// the event lines, and its repaired text would name another folder.
std::optional<std::string> outArg() {
  if (!givenInUtf8("--out")) fail(Code::usage, "The folder name is not UTF-8.");
  return arg("--out");
}

}  // namespace

void dispatch(const Commands& commands) {
  const std::string command = args().size() >= 2 ? args()[1] : std::string();
  if (command == "simulate") {
    auto out = outArg();
    if (!out) fail(Code::usage, "Name a folder with --out.");
    const std::int64_t pages = parseInt(arg("--pages").value_or("4")).value_or(4);
    commands.simulate(*out, pages, pageStyle(), parseInt(arg("--blank").value_or("0")).value_or(0));
  } else if (command == "list") {
    commands.list(waitSeconds());
  } else if (command == "scan") {
    auto device = arg("--device");
    auto out = outArg();
    if (!device || !out) fail(Code::usage, "Name a scanner and a folder.");
    // Bad values end the run before any scanner is looked for.
    const PageStyle style = pageStyle();
    const std::optional<Area> size = sizeArea();
    commands.scan({.device = *device,
                   .out = *out,
                   .source = arg("--source").value_or("feeder"),
                   .duplex = has("--duplex"),
                   .dpi = parseInt(arg("--dpi").value_or("300")).value_or(300),
                   .progress = has("--progress"),
                   .style = style,
                   .size = size});
  } else if (command == "show") {
    auto device = arg("--device");
    if (!device) fail(Code::usage, "Name a scanner with --device.");
    commands.show(*device);
  } else {
    fail(Code::usage, "Use list, scan or simulate.");
  }
}

}  // namespace qev
