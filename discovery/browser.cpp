/*
 * Keeps the scanners the platform browser reports and notes its failure or ruling out, ending the
 * loop's current run on each so a waiting caller can look.
 */
#include "discovery/browser.h"

#include "base/event.h"

namespace qev {

Browser::Browser(std::unique_ptr<DeviceBrowser> platform, RunLoop& loop)
    : platform(std::move(platform)), loop(loop) {
  this->platform->setDelegate(this);
}

void Browser::start() { platform->start(); }

void Browser::didAdd(const std::shared_ptr<Device>& device) {
  // Non-scanners neither join `found` nor wake the loop.
  if (!device->isScanner()) return;
  found.push_back(device);
  loop.endWait();
}

void Browser::didRemove(const std::shared_ptr<Device>&) {}

void Browser::didFail(const Error& error) {
  // Only the first failure is kept.
  if (!failure) failure = error;
  loop.endWait();
}

void Browser::didRuleOut() {
  ruledOut = true;
  loop.endWait();
}

Error Browser::cancelledError() const { return platform->cancelledError(); }

void Browser::failIfBroken() const {
  if (failure) fail(Code::driverMissing, "The scanner's driver did not start: ", *failure);
}

}  // namespace qev
