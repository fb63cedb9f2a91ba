#include <ctime>
#include <string_view>
#include <vector>

#include "base/end.h"
#include "base/event.h"
#include "base/names.h"
#include "cli/args.h"
#include "cli/dispatch.h"
#include "common/streams.h"
#include "discovery/list.h"
#include "platform/page.h"
#include "platform/run_loop.h"
#include "platform/scanner.h"
#include "platform/signals.h"
#include "session/run.h"
#include "session/show.h"
#include "simulator/simulate.h"

namespace qev {
namespace {

// The real commands, built on the platform's services and the one main run loop.
Commands realCommands(RunLoop& loop) {
  return {
      .simulate =
          [&loop](const std::string& out, std::int64_t pages, const PageStyle& style,
                  std::int64_t blank) {
            // A stop signal cancels a simulation as it cancels a scan. The loop runs only in
            // the pauses between pages, so the page being written is finished and reported
            // first; a second signal ends the run at once.
            StopSignals stop(loop, cancelSimulation);
            auto painter = newPainter();
            simulate(
                out, pages, *painter,
                [&loop](std::chrono::nanoseconds length) {
                  loop.runUntil(RunLoop::Clock::now() +
                                std::chrono::duration_cast<RunLoop::Clock::duration>(length));
                },
                style, blank);
          },
      .list =
          [&loop](double wait) {
            releaseStopSignals();  // and a listing
            list(loop, newDeviceBrowser(loop, true), wait);
          },
      .scan =
          [&loop](const ScanRequest& request) {
            runScan(loop, newDeviceBrowser(loop, false, request.device), request);
          },
      .show =
          [&loop](const std::string& device) {
            runShow(loop, newDeviceBrowser(loop, false, device), device);
          },
  };
}

// The program's first step, before any library's initialisation and before main: the
// earliest moment the program controls. A stop signal at any moment of a scan cancels it,
// so one that comes before the scan is ready to cancel waits until it is; and no descriptor
// opened from here on can become a standard stream.
void start(int, char**, char**) {
  holdStopSignals();
  openStandardStreams();
}

}  // namespace
}  // namespace qev

// Run by the dynamic loader before the initialisers of the libraries and of this program.
using Start = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"), used)) static const Start qevStart = qev::start;

int main(int argc, char** argv) {
  // A reader that goes away must not kill the run: the pages still land in the folder.
  qev::ignoreBrokenPipe();
  qev::stamp = qev::makeStamp(std::time(nullptr));
  // The driver host ends with qev, by itself rather than by the kernel's kill.
  qev::setCloser(qev::endScannerService);

  std::vector<std::string_view> given(argv, argv + argc);
  qev::setArgs(given);

  qev::RunLoop loop;
  qev::dispatch(qev::realCommands(loop));
  return 0;
}
