#include "common/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <new>

#include "common/hex.hpp"

namespace quorvane {
namespace {

using CaseMapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*,
                              int32_t, UErrorCode*);

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One case map for the process: the root locale holds no tailoring, and
// ICU's case-mapping functions only read it.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> opened(
        ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) throw std::bad_alloc();
    return opened;
  }();
  return map.get();
}

std::string map_case(std::string_view text, CaseMapFn fn) {
  if (text.empty()) return {};
  // Case mapping can grow a text (ß -> SS), at most threefold per code unit.
  std::string out(text.size() + text.size() / 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        fn(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
           text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) throw std::bad_alloc();
    out.resize(static_cast<size_t>(length));
    return out;
  }
  throw std::bad_alloc();
}

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
}

// ASCII maps within ASCII, letter for letter, in the root locale: most text
// never needs ICU, which saves its first-use cost in a short-lived process.
// A template rather than a function pointer, so that `map` is inlined.
template <typename Map>
std::string map_ascii(std::string_view text, Map map) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), map);
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return map_ascii(text, ascii_lower);
  return map_case(text, &ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view text) {
  if (is_ascii(text)) return map_ascii(text, ascii_upper);
  return map_case(text, &ucasemap_utf8ToUpper);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return ascii_lower(x) == ascii_lower(y);
  });
}

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view SPACE = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    // Eight ASCII bytes at a time first: most text is all ASCII.
    while (length - i >= 8 && (load_word(bytes + i) & HIGH_BITS) == 0) {
      i += 8;
    }
    if (i == length) break;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string escape_control_characters(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&](std::string_view bytes) {
    for (const char c : bytes) {
      const auto byte = static_cast<uint8_t>(c);
      shown.append("\\x");
      shown.push_back(UPPER_HEX_DIGITS[byte >> 4]);
      shown.push_back(UPPER_HEX_DIGITS[byte & 0x0f]);
    }
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    // Printable ASCII, most of any text, is copied a run at a time.
    int32_t plain = i;
    while (plain < length && bytes[plain] >= 0x20 && bytes[plain] < 0x7f) {
      ++plain;
    }
    shown.append(
        text.substr(static_cast<size_t>(i), static_cast<size_t>(plain - i)));
    i = plain;
    if (i == length) break;
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    const std::string_view character =
        text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start));
    if (c == '\n') {
      shown.append("\\n");
    } else if (c == '\r') {
      shown.append("\\r");
    } else if (c == '\t') {
      shown.append("\\t");
    } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) ||
               c == 0x2028 || c == 0x2029 || u_charType(c) == U_FORMAT_CHAR) {
      escape(character);  // c < 0 for an ill-formed sequence
    } else {
      shown.append(character);
    }
  }
  return shown;
}

size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  if (static_cast<unsigned char>(text[0]) < 0x80) return 1;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length =
      static_cast<int32_t>(std::min<size_t>(text.size(), U8_MAX_LENGTH));
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(bytes, i, length, c);
  return c < 0 ? 0 : static_cast<size_t>(i);
}

size_t count_code_points(std::string_view text) {
  return static_cast<size_t>(std::ranges::count_if(text, [](char byte) {
    return !U8_IS_TRAIL(static_cast<uint8_t>(byte));
  }));
}

size_t incomplete_utf8_suffix_length(std::string_view text) {
  // A sequence takes at most four bytes: its lead byte is one of the last
  // three, with nothing but trail bytes after it.
  const size_t size = text.size();
  for (size_t back = 1; back <= std::min<size_t>(size, 3); ++back) {
    const auto lead = static_cast<uint8_t>(text[size - back]);
    if (U8_IS_TRAIL(lead)) continue;
    size_t length = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
    }
    if (back >= length) return 0;
    // The second byte is the one whose range depends on the lead: it rules
    // out overlongs, surrogates and values past U+10FFFF.
    if (back >= 2) {
      const auto second = static_cast<uint8_t>(text[size - back + 1]);
      const uint8_t lowest = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
      const uint8_t highest = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
      if (second < lowest || second > highest) return 0;
    }
    return back;
  }
  return 0;
}

}  // namespace quorvane
