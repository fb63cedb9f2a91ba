// Scanner ids through the real binary. A USB device whose bus and device numbers match no
// entry of this machine's /sys keeps its SANE name as id, and scans by it.

#include <gtest/gtest.h>

#include "testing/run.h"
#include "testing/sane_setup.h"
#include "testing/temp_dir.h"

namespace {

TEST(Ids, AUsbNameThatSysfsDoesNotKnowStaysTheId) {
  qevtest::FaultConfig config(
      "[device]\nname = libusb:001:004\ntype = sheetfed scanner\nsize = 40 30\npages = 2\n");
  auto list = qevtest::qev({"list", "--wait", "1"}, config.options());
  EXPECT_EQ(list.status, 0);
  ASSERT_EQ(list.events.size(), 2u) << list.out;
  EXPECT_EQ(list.events[0]["id"], "fault:libusb:001:004");
  EXPECT_EQ(list.events[0]["transport"], "usb");

  qevtest::TempDir out;
  auto scan = qevtest::qev({"scan", "--device", "fault:libusb:001:004", "--out", out.path()},
                           config.options());
  EXPECT_EQ(scan.status, 0) << scan.out;
  EXPECT_EQ(scan.events.back(), (nlohmann::json{{"event", "done"}, {"pages", 2}}));
}

// An id that no backend of the configuration can list (a mistyped backend), and the empty
// id, end the lookup of `scan` and `show` at once instead of after its 10 seconds.
TEST(Ids, AScannerThatCannotAppearIsNotWaitedFor) {
  qevtest::SaneConfig config;
  qevtest::TempDir out;
  const std::vector<std::string> cases[] = {
      {"scan", "--device", "nosuch:0", "--out", out / "a"},
      {"scan", "--device", "", "--out", out / "b"},
      {"show", "--device", "nosuch:0"},
      {"show", "--device", ""},
      {"show", "--device", "test"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " --device '" + args[2] + "'");
    auto run = qevtest::qev(args, config.options());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.lines,
        std::vector<std::string>{
            R"({"event":"error","code":"not_connected","message":"The scanner is not connected."})"});
    // Waiting for it would take the lookup's whole 10 seconds.
    EXPECT_LT(run.ended, std::chrono::seconds(5));
  }
}

}  // namespace
