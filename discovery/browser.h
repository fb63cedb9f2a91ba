#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "platform/run_loop.h"
#include "platform/scanner.h"

namespace qev {

// Collects every scanner that the platform's device browser reports, in order of arrival.
// Each report of a scanner also ends the current timed run of the loop, so that a
// caller waiting for one can look at once.
class Browser : public BrowserDelegate {
 public:
  // Takes the platform's device browser and becomes its delegate. Browsing begins with
  // `start`.
  Browser(std::unique_ptr<DeviceBrowser> platform, RunLoop& loop);
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  void start();

  // A device that is a scanner joins `found`; any other device is ignored.
  void didAdd(const std::shared_ptr<Device>& device) override;
  // A scanner that goes away stays in `found`.
  void didRemove(const std::shared_ptr<Device>& device) override;
  // Kept in `failure`; it ends the current timed run of the loop, as an arrival does.
  void didFail(const Error& error) override;
  // Kept in `ruledOut`; it too ends the current timed run of the loop.
  void didRuleOut() override;

  // Every scanner reported so far; only ever appended to.
  std::vector<std::shared_ptr<Device>> found;
  // Why the platform cannot look for scanners, once it has said so.
  std::optional<Error> failure;
  // Whether the platform has said that the scanner looked for cannot appear.
  bool ruledOut = false;
  // Ends the run with "The scanner's driver did not start: …" once the platform has failed.
  void failIfBroken() const;
  // The platform's error for a run that the user stopped before any session began.
  Error cancelledError() const;

 private:
  const std::unique_ptr<DeviceBrowser> platform;
  RunLoop& loop;
};

}  // namespace qev
