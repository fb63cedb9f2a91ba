#include "session/paper.h"

#include <charconv>
#include <cmath>

namespace qev {

namespace {

// SANE keeps millimetres in fixed point: a 215.9 mm glass arrives as a hair less.
constexpr double slack = 0.05;

// A decimal number of millimetres at the start of `text`, which it consumes: digits with at
// most one decimal point between or before them, no sign, no exponent.
std::optional<double> millimetres(std::string_view& text) {
  std::size_t n = 0;
  bool point = false, digit = false;
  for (; n < text.size(); ++n) {
    char c = text[n];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digit) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + n, value);
  if (error != std::errc() || end != text.data() + n || !std::isfinite(value)) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

const std::vector<Paper>& papers() {
  static const std::vector<Paper> all = {
      {"a3", {297, 420}}, {"a4", {210, 297}},         {"a5", {148, 210}},        {"a6", {105, 148}},
      {"b5", {176, 250}}, {"letter", {215.9, 279.4}}, {"legal", {215.9, 355.6}},
  };
  return all;
}

std::optional<Area> parseSize(std::string_view text) {
  for (const Paper& p : papers()) {
    if (text == p.name) return Area{.width = p.size.width, .height = p.size.height};
  }
  Area area;
  auto width = millimetres(text);
  if (!width || !take(text, 'x')) return std::nullopt;
  auto height = millimetres(text);
  if (!height) return std::nullopt;
  area.width = *width;
  area.height = *height;
  if (take(text, '+')) {
    auto x = millimetres(text);
    if (!x || !take(text, '+')) return std::nullopt;
    auto y = millimetres(text);
    if (!y) return std::nullopt;
    area.x = *x;
    area.y = *y;
  }
  if (!text.empty() || area.width <= 0 || area.height <= 0) return std::nullopt;
  return area;
}

std::vector<std::string_view> sizesWithin(Size largest) {
  std::vector<std::string_view> names;
  for (const Paper& p : papers()) {
    if (p.size.width <= largest.width + slack && p.size.height <= largest.height + slack) {
      names.push_back(p.name);
    }
  }
  return names;
}

bool outside(const Area& area, Size largest) {
  return area.x >= largest.width - slack || area.y >= largest.height - slack;
}

}  // namespace qev
