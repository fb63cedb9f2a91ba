/*
 * Holds the process's arguments, made valid UTF-8, and answers option lookups on them: the value
 * after a name, whether that value needed repair, and whether a name is present at all. Strict
 * parsers for integer and floating values sit alongside. `setArgs` must run before any lookup, and
 * lookups start at argument 0.
 */
#include "cli/args.h"

#include <clocale>
#include <cstdlib>

#include "base/same_text.h"

namespace qev {

namespace {
std::vector<std::string> all;
std::vector<bool> changed;  // for each argument, whether it was not valid UTF-8 as given
}  // namespace

void setArgs(std::span<const std::string_view> given) {
  all.clear();
  changed.clear();
  for (std::string_view a : given) {
    all.push_back(validUtf8(a));
    // True only when `validUtf8` changed the bytes; `givenInUtf8` reads this back.
    changed.push_back(all.back() != a);
  }
}

const std::vector<std::string>& args() { return all; }

std::optional<std::string> arg(std::string_view name) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Only the first match counts; later repeats of the name are ignored.
    if (all[i] == name) {
      if (i + 1 == all.size()) return std::nullopt;
      return all[i + 1];
    }
  }
  return std::nullopt;
}

bool givenInUtf8(std::string_view name) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Looks at the same argument that `arg` would return; with no name or no value after it,
    // nothing was repaired, so the answer is true.
    if (all[i] == name) return i + 1 == all.size() || !changed[i + 1];
  }
  return true;
}

bool has(std::string_view name) {
  for (const auto& a : all) {
    if (a == name) return true;
  }
  return false;
}

std::optional<std::int64_t> parseInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A lone sign or an empty text is rejected.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Accumulating towards the sign reaches both ends of the range exactly.
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    // Example: -9223372036854775808 reaches -922337203685477580 and then subtracts 8 exactly,
    // whereas building the positive magnitude would overflow.
    if (negative ? __builtin_sub_overflow(value, digit, &value)
                 : __builtin_add_overflow(value, digit, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

std::optional<double> parseFloat(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // `strtod_l` would skip leading white space, so such text is rejected here first.
  switch (text[0]) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return std::nullopt;
  }
  // The C locale, whatever the user's: the decimal separator is always '.'.
  static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string copy(text);  // strtod_l wants a NUL-terminated text
  // A NUL inside the text would stop `strtod_l` early, so such text is rejected.
  if (copy.size() != std::char_traits<char>::length(copy.c_str())) return std::nullopt;
  char* rest = nullptr;
  double value = strtod_l(copy.c_str(), &rest, c);
  // Trailing characters make the whole text invalid: "1.5x" gives none.
  if (rest != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace qev
