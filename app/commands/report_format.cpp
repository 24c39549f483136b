#include "app/commands/report_format.hpp"

#include <algorithm>
#include <cstdio>

namespace quorvane {

std::string label(std::string_view lead, size_t columns) {
  const auto characters =
      static_cast<size_t>(std::ranges::count_if(lead, [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
      }));
  std::string line(lead);
  if (characters < columns) line.append(columns - characters, ' ');
  line += ": ";
  return line;
}

std::string percent(float fraction, int decimals) {
  const float scaled = fraction * 100.0F;
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals,
                                   static_cast<double>(scaled));
  return std::string(buffer, static_cast<size_t>(std::max(length, 0)));
}

}  // namespace quorvane
