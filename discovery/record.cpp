/*
 * Builds a scanner's identifier and device event from what the Device reports at call time;
 * `describe` takes its id from `identifier`, and feeder and flatbed say whether those unit types
 * are available.
 */
#include "discovery/record.h"

#include <algorithm>

namespace qev {

std::string identifier(const Device& scanner) {
  if (auto id = scanner.id()) return *id;
  return scanner.name().value_or("");
}

Event describe(const Device& scanner) {
  auto units = scanner.availableUnitTypes();
  auto offers = [&](UnitType type) {
    return std::find(units.begin(), units.end(), type) != units.end();
  };
  return {
      {"event", "device"},
      {"id", identifier(scanner)},
      {"name", scanner.name().value_or("Scanner")},
      {"transport", scanner.transport().value_or("")},
      {"feeder", offers(feederUnit)},
      {"flatbed", offers(flatbedUnit)},
  };
}

}  // namespace qev
