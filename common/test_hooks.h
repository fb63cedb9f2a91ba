#pragma once

// The hooks that only qev's own tests use: the one place that lists them all. None is an
// option of qev's, and no caller sets or calls them; a program that runs qev never needs one.
//
// Read from the environment (here, and nowhere else):
// - QEV_TEST_LIMITS_MS: every limit qev gives the driver host to answer (an open, the
//   settings, a page's start, its data: platform/client/service.cpp) becomes that many
//   milliseconds, so that a test of a backend that never returns ends quickly
//   (tests/limits_test.cpp, the hanging backends' tests). Ignored unless it is a whole number
//   above 0. The host says that a page's data still comes often enough for the shortest of
//   these the tests set (readingInterval in host/core.cpp).
//
// Seams in the code, which the unit tests reach through the headers named:
// - the end of the process: `setEnd` (base/end.h) makes `end` throw instead of ending it;
// - the event stream: `setOutput` (base/event.h) captures event lines instead of writing them
//   to file descriptor 1 (testing/capture.h uses it);
// - the band encoder: `BandOptions::beforeBand` (jpeg/bands.h) runs before each band, to fail
//   one as memory running out would;
// - the driver host: a HostProcess on a socket that is already connected
//   (platform/client/process.h), and a browser on one (platform/client/service.h), so that a
//   test plays the host.
//
// The sanitizer build has a few of its own (the host's leak check, base/end.cpp's), which are
// about the build, not about tests.

#include <chrono>
#include <optional>

namespace qev {

// QEV_TEST_LIMITS_MS, when it is set to a whole number of milliseconds above 0.
std::optional<std::chrono::milliseconds> testLimits();

}  // namespace qev
