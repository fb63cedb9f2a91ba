#include "discovery/lookup.h"

#include "base/event.h"
#include "base/same_text.h"
#include "discovery/record.h"

namespace qev {

std::shared_ptr<Device> lookup(RunLoop& loop, Browser& browser, const std::string& id,
                               const LookupTimes& times) {
  // Every scanner has a name, so the empty text finds none.
  if (id.empty()) fail(Code::notConnected, "The scanner is not connected.");
  browser.start();
  const auto deadline = RunLoop::Clock::now() + times.limit;
  while (RunLoop::Clock::now() < deadline) {
    loop.runUntil(RunLoop::Clock::now() + times.slice);
    browser.failIfBroken();
    for (const auto& scanner : browser.found) {
      if (sameText(identifier(*scanner), id)) return scanner;
    }
    if (browser.ruledOut) break;  // it cannot come: waiting on is of no use
  }
  fail(Code::notConnected, "The scanner is not connected.");
}

}  // namespace qev
