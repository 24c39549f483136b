/*
 * Pads report labels by code points instead of bytes, and formats fractions as percentages.
 */
#include "app/commands/report_format.hpp"

#include <algorithm>
#include <cstdio>

#include "common/text.hpp"

namespace quorvane {

std::string label(std::string_view lead, size_t columns) {
  const size_t characters = count_code_points(lead);
  std::string line(lead);
  // A lead already too long is kept whole, which moves its colon right.
  if (characters < columns) line.append(columns - characters, ' ');
  line += ": ";
  return line;
}

std::string percent(float fraction, int decimals) {
  const float scaled = fraction * 100.0F;
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals,
                                   static_cast<double>(scaled));
  // snprintf returns a negative number on failure; that gives an empty text.
  return std::string(buffer, static_cast<size_t>(std::max(length, 0)));
}

}  // namespace quorvane
