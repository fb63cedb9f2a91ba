/*
 * Checks the backend rules of habits.h against tables of device names and SANE statuses. Each row
 * runs under SCOPED_TRACE, so a failed expectation names its case.
 */
#include "host/habits.h"

#include <gtest/gtest.h>

namespace qev {
namespace {

TEST(Habits, TheBackendIsTheNamesFirstPart) {
  EXPECT_EQ(backendOf("genesys:libusb:001:004"), "genesys");
  EXPECT_EQ(backendOf("net:127.0.0.1:test:0"), "net");
  EXPECT_EQ(backendOf("odd"), "odd");
}

// A rule matches only on backend, call and status together. A status that ends the batch for one
// backend or call is a failure for another, and "net" has no row of its own.
TEST(Habits, EachFeedersWayOfSayingItIsEmptyEndsTheBatch) {
  struct Case {
    const char* backend;
    Call call;
    SANE_Status status;
    Ending ending;
  } cases[] = {
      {"fujitsu", Call::start, SANE_STATUS_NO_DOCS, Ending::ends},
      {"pixma", Call::firstRead, SANE_STATUS_NO_DOCS, Ending::ends},
      {"kodakaio", Call::start, SANE_STATUS_CANCELLED, Ending::ends},
      {"genesys", Call::start, SANE_STATUS_IO_ERROR, Ending::endsIfListed},
      // The same statuses elsewhere are failures.
      {"fujitsu", Call::start, SANE_STATUS_CANCELLED, Ending::fails},
      {"fujitsu", Call::start, SANE_STATUS_IO_ERROR, Ending::fails},
      {"genesys", Call::firstRead, SANE_STATUS_IO_ERROR, Ending::fails},
      {"kodakaio", Call::firstRead, SANE_STATUS_CANCELLED, Ending::fails},
      {"net", Call::start, SANE_STATUS_IO_ERROR, Ending::fails},
      {"epson2", Call::start, SANE_STATUS_JAMMED, Ending::fails},
      {"epson2", Call::firstRead, SANE_STATUS_COVER_OPEN, Ending::fails},
  };
  for (const auto& c : cases) {
    // The trace joins the backend, sane_strstatus's text and the call, so a failing row names all
    // three.
    SCOPED_TRACE(std::string(c.backend) + " " + sane_strstatus(c.status) +
                 (c.call == Call::start ? " at start" : " at the first read"));
    EXPECT_EQ(feederEnding(c.backend, c.call, c.status), c.ending);
  }
}

TEST(Habits, OnlyADeadNetConnectionIsDeclaredLostQuickly) {
  using namespace std::chrono_literals;
  // "net" gets 1000 ms, and every other name gets 120000 ms, including "fault", which has no rule
  // of its own.
  EXPECT_LE(silenceLimit("net"), 2s);
  // The warm-ups of avision (90 s), hp5590 (90 s) and genesys (65 s and calibration).
  for (const char* backend : {"avision", "hp5590", "genesys", "fujitsu", "fault"}) {
    SCOPED_TRACE(backend);
    EXPECT_GE(silenceLimit(backend), 120s);
  }
  // The pause is 1 << clamp(empty - 1, 0, 2): 1 gives 1 ms, 2 gives 2 ms, and 1000 clamps to 2 and
  // gives 4 ms.
  EXPECT_EQ(emptyReadPause(1), 1ms);
  EXPECT_EQ(emptyReadPause(2), 2ms);
  EXPECT_EQ(emptyReadPause(1000), 4ms);
}

TEST(Habits, OnlyGenesysFeedsSheetsFromAFlatbedSource) {
  EXPECT_TRUE(sheetsOnFlatbed("genesys"));
  EXPECT_FALSE(sheetsOnFlatbed("plustek"));
  EXPECT_FALSE(sheetsOnFlatbed("test"));
}

// Opening a device claims it, and some backends move or wait for the hardware when opened.
TEST(Habits, ListingOpensOnlyBackendsWhoseOpenIsHarmless) {
  struct Case {
    const char* device;
    bool probe;
  } cases[] = {
      {"test:0", true},
      {"fujitsu:fi-7160:12345", true},
      {"canon_dr:libusb:001:004", true},
      {"xerox_mfp:libusb:001:005", true},
      {"kodakaio:net:192.0.2.4", true},
      {"escl:https://192.0.2.5:443", true},
      {"airscan:e0:Office", true},
      {"pixma:04A91912_ABC", true},
      {"genesys:libusb:001:004", false},
      {"plustek:libusb:001:006", false},
      {"avision:libusb:001:007", false},  // film scanners calibrate and move home
      {"hp5590:libusb:001:008", false},
      {"epson2:net:192.0.2.6", false},
      {"epsonds:libusb:001:009", false},
      {"net:127.0.0.1:test:0", true},  // saned opens the remote backend's device
      {"net:[::1]:test:0", true},
      {"net:scans.example:fujitsu:fi-7160:12345", true},
      {"net:scans.example:genesys:libusb:001:004", false},
      {"net:gate:net:[fe80::1%eth0]:test:0", true},
      {"net:127.0.0.1", false},
      {"net:127.0.0.1:", false},
      {"net:[::1", false},
      {"hpaio:/usb/Officejet?serial=1", false},
      {"brother3:bus1;dev1", false},
      {"unknown:device", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(probeSafe(c.device), c.probe);
  }
}

}  // namespace
}  // namespace qev
