/*
 * Splits the line in one forward scan over a single index: the first loop takes the program's
 * name, the second takes one argument per turn, with the quote state cleared before each.
 */
#include "common/platform/windows_command_line.hpp"

#include <utility>

namespace quorvane::platform {
namespace {

bool is_blank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

}  // namespace

std::vector<std::wstring> split_windows_command_line(std::wstring_view line) {
  std::vector<std::wstring> arguments;
  size_t i = 0;
  bool quoted = false;
  std::wstring name;
  // An unclosed quote lets the name take the rest of the line, blanks included.
  for (; i < line.size() && (quoted || !is_blank(line[i])); ++i) {
    if (line[i] == L'"') {
      quoted = !quoted;
    } else {
      name.push_back(line[i]);
    }
  }
  arguments.push_back(std::move(name));

  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) break;
    std::wstring argument;
    quoted = false;
    while (i < line.size()) {
      const wchar_t unit = line[i];
      if (unit == L'\\') {
        size_t backslashes = 0;
        for (; i < line.size() && line[i] == L'\\'; ++i) ++backslashes;
        if (i == line.size() || line[i] != L'"') {
          argument.append(backslashes, L'\\');
        } else {
          // Three backslashes and a quote give 3 / 2 = 1 backslash, then the quote as text.
          argument.append(backslashes / 2, L'\\');
          // An odd run escapes the quote; after an even one the quote is
          // read on the next turn, as if no backslash stood before it.
          if (backslashes % 2 == 1) {
            argument.push_back(L'"');
            ++i;
          }
        }
      } else if (unit == L'"') {
        // Tested before the closing case, so "a""b" is one argument holding a"b.
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          argument.push_back(L'"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (!quoted && is_blank(unit)) {
        break;
      } else {
        argument.push_back(unit);
        ++i;
      }
    }
    // Pushed even when empty, which is what keeps "" as an argument.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace quorvane::platform
