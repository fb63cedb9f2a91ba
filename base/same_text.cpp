/*
 * Compares texts by their NFC forms, computed with utf8proc after invalid bytes are replaced with
 * U+FFFD.
 */
#include "base/same_text.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace qev {

namespace {

std::string nfc(std::string_view text) {
  std::string valid = validUtf8(text);
  // With an explicit length, a NUL inside the text is an ordinary character.
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                   static_cast<utf8proc_ssize_t>(valid.size()), &mapped,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // If utf8proc reports an error, the valid text is compared as it is.
  if (n < 0) return valid;
  // Frees the buffer utf8proc allocated once its bytes are copied into the returned string.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
}

}  // namespace

bool sameText(std::string_view a, std::string_view b) {
  // Equal bytes need no normalization; otherwise both sides are mapped.
  if (a == b) return true;
  return nfc(a) == nfc(b);
}

}  // namespace qev
