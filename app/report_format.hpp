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

// `lead` filled out with blanks to `columns` characters (code points, so
// "→" and "•" count as one), then ": ".
std::string label(std::string_view lead, size_t columns = LABEL_COLUMNS);

// "true" or "false".
inline std::string_view to_text(bool value) { return value ? "true" : "false"; }

// A 32-bit fraction as a percentage: the fraction times 100 in float, written
// with `decimals` digits after the point.
std::string percent(float fraction, int decimals);

}  // namespace quorvane
