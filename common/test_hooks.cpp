/*
 * Parses QEV_TEST_LIMITS_MS into milliseconds, or none.
 */
#include "common/test_hooks.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace qev {

std::optional<std::chrono::milliseconds> testLimits() {
  const char* value = std::getenv("QEV_TEST_LIMITS_MS");
  std::string_view text = value != nullptr ? value : "";
  int ms = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // Unset or empty fails to parse, "250ms" leaves text over, and "0" or "-5" parse but are not
  // above 0.
  if (error != std::errc() || end != text.data() + text.size() || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace qev
