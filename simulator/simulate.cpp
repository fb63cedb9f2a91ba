#include "simulator/simulate.h"

#include <algorithm>

#include "base/end.h"
#include "base/event.h"
#include "base/names.h"
#include "platform/files.h"

namespace qev {

std::int64_t pageCount(std::int64_t pages) { return std::clamp<std::int64_t>(pages, 1, maxPages); }

bool blankPage(std::int64_t n, std::int64_t every) { return every > 0 && n % every == 0; }

PageDrawing testPage(std::int64_t n, const PageStyle& style, bool blank) {
  return {.width = 744,
          .height = 1039,
          .background = {.hue = static_cast<double>(n % 12) / 12,
                         .saturation = 0.35,
                         .brightness = 0.9},
          .text = blank ? std::string() : "Test page " + std::to_string(n),
          .textX = 60,
          .textY = 500,
          .fontSize = 64,
          .quality = style.quality / 100.0,
          .mode = style.mode};
}

void simulate(const std::string& out, std::int64_t pages, Painter& painter, const Pause& pause,
              const PageStyle& style, std::int64_t blank) {
  // The folder's own failure is the cause to name: a page written into a folder that was
  // not made would only say that there is no such folder.
  // (The empty text is the current folder, which is there.)
  if (Outcome made = out.empty() ? Outcome() : makeFolder(out); !made.ok()) {
    fail(Code::writeFailed, "Could not write a test page: ", made.error());
  }
  const std::int64_t count = pageCount(pages);
  for (std::int64_t n = 1; n <= count; ++n) {
    const bool empty = blankPage(n, blank);
    const PageDrawing drawing = testPage(n, style, empty);
    auto jpeg = painter.paint(drawing);
    if (!jpeg) fail(Code::drawFailed, "Could not draw a test page.");

    const std::string path = join(out, pageName(n));
    // The partial file is always a new one: a leftover of another run of the same second is
    // never replaced, nor written to by two runs at once.
    const auto [partial, written] = writeNew(path + ".part", *jpeg);
    if (!written.ok()) fail(Code::writeFailed, "Could not write a test page: ", written.error());
    // A file of the final name (another run's page of the same second) is never replaced:
    // the page then stays under its partial name, and the event says so.
    const bool moved = move(partial, path).ok();
    emit({{"event", "page"},
          {"file", moved ? path : partial},
          {"n", n},
          {"width", std::int64_t{drawing.width}},
          {"height", std::int64_t{drawing.height}},
          {"dpi", std::int64_t{pageDensity}},
          {"mode", modeName(style.mode)},
          {"blank", empty}});
    pause(pageGap);
  }
  emit({{"event", "done"}, {"pages", count}});
  end(0);
}

void cancelSimulation() { fail(Code::cancelled, "The scan stopped: Operation was canceled"); }

}  // namespace qev
