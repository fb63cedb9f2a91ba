/*
 * Checks `identifier` and `describe` on a fake device across the ways its id, name and transport
 * can be present or absent, and checks that both read the device anew at each call.
 */
#include "discovery/record.h"

#include <gtest/gtest.h>

#include "testing/fake_scanner.h"

namespace qev {
namespace {

TEST(Record, IdentifierAndRecordFollowWhatTheScannerReports) {
  using Texts = std::optional<std::string>;
  // Each case gives the device's texts and units with the exact record expected; the record's id
  // entry also serves as the expected identifier.
  struct {
    const char* name;
    Texts id, deviceName, transport;
    std::vector<UnitType> units;
    Event record;
  } cases[] = {
      {"identifier and name",
       "5A1E-01",
       "Office",
       "usb",
       {flatbedUnit, feederUnit},
       {{"event", "device"},
        {"id", "5A1E-01"},
        {"name", "Office"},
        {"transport", "usb"},
        {"feeder", true},
        {"flatbed", true}}},
      {"an empty identifier still hides the name",
       "",
       "Office",
       "net",
       {feederUnit},
       {{"event", "device"},
        {"id", ""},
        {"name", "Office"},
        {"transport", "net"},
        {"feeder", true},
        {"flatbed", false}}},
      {"no identifier: the name",
       std::nullopt,
       "Office",
       std::nullopt,
       {flatbedUnit},
       {{"event", "device"},
        {"id", "Office"},
        {"name", "Office"},
        {"transport", ""},
        {"feeder", false},
        {"flatbed", true}}},
      {"neither",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {},
       {{"event", "device"},
        {"id", ""},
        {"name", "Scanner"},
        {"transport", ""},
        {"feeder", false},
        {"flatbed", false}}},
      {"an empty name is a name",
       std::nullopt,
       "",
       "",
       {UnitType{7}, UnitType{2}},
       {{"event", "device"},
        {"id", ""},
        {"name", ""},
        {"transport", ""},
        {"feeder", false},
        {"flatbed", false}}},
  };
  RunLoop loop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case, so no text from an earlier case carries over.
    fake::Device scanner(loop);
    scanner.idText = c.id;
    scanner.nameText = c.deviceName;
    scanner.transportText = c.transport;
    scanner.units = c.units;
    // Entry 1 of the record is the id pair, so `identifier` is checked against the same
    // expectation as `describe`.
    EXPECT_EQ(identifier(scanner), std::get<std::string>(c.record[1].second));
    EXPECT_EQ(describe(scanner), c.record);
  }
}

TEST(Record, IsReadAfreshAtEachCall) {
  RunLoop loop;
  fake::Device scanner(loop);
  scanner.nameText = "Before";
  EXPECT_EQ(identifier(scanner), "Before");
  scanner.nameText = "After";
  scanner.units = {feederUnit};
  Event record = describe(scanner);
  // Entry 1 is the id and entry 4 is feeder; both reflect the name and units set after the first
  // call.
  EXPECT_EQ(record[1].second, Value("After"));
  EXPECT_EQ(record[4].second, Value(true));
}

}  // namespace
}  // namespace qev
