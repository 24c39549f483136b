// Layout shared by the console reports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// The rule of equals signs that frames the status and demonstration reports.
inline constexpr std::string_view RULE =
    "==================================================================";

// Where a labelled line's colon stands: values start two columns later.
inline constexpr size_t LABEL_COLUMNS = 30;

// Two lines keep label widths of their own, since their text is fixed byte
// for byte: the legal report's arrow line puts its colon one column left of
// the block's labels below it, and the medical report's warning line is one
// code point wider, because the selector U+FE0F after the warning sign
// counts as a code point but takes no column on screen.
inline constexpr size_t ARROW_LABEL_COLUMNS = LABEL_COLUMNS - 1;
inline constexpr size_t WARNING_LABEL_COLUMNS = LABEL_COLUMNS + 1;

// `lead` filled out with blanks to `columns` characters (code points, so
// "→" and "•" count as one), then ": ".
std::string label(std::string_view lead, size_t columns = LABEL_COLUMNS);

// "true" or "false".
inline std::string_view to_text(bool value) { return value ? "true" : "false"; }

// A 32-bit fraction as a percentage: the fraction times 100 in float, written
// with `decimals` digits after the point.
std::string percent(float fraction, int decimals);

}  // namespace quorvane
