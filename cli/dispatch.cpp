#include "cli/dispatch.h"

#include <cmath>

#include "cli/args.h"
#include "cli/event.h"

namespace qev {

double waitSeconds() {
  auto wait = parseFloat(arg("--wait").value_or("4"));
  if (!wait || !std::isfinite(*wait)) return 4.0;
  return *wait;
}

namespace {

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
    commands.simulate(*out, parseInt(arg("--pages").value_or("4")).value_or(4));
  } else if (command == "list") {
    commands.list(waitSeconds());
  } else if (command == "scan") {
    auto device = arg("--device");
    auto out = outArg();
    if (!device || !out) fail(Code::usage, "Name a scanner and a folder.");
    commands.scan({.device = *device,
                   .out = *out,
                   .source = arg("--source").value_or("feeder"),
                   .duplex = has("--duplex"),
                   .dpi = parseInt(arg("--dpi").value_or("300")).value_or(300),
                   .progress = has("--progress")});
  } else if (command == "show") {
    auto device = arg("--device");
    if (!device) fail(Code::usage, "Name a scanner with --device.");
    commands.show(*device);
  } else {
    fail(Code::usage, "Use list, scan or simulate.");
  }
}

}  // namespace qev
