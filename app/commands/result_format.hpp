// The rows of an executed statement, written as an aligned text table, as
// CSV (RFC 4180) or as one JSON array of objects. Each writer is a RowSink:
// CSV and JSON go to the output as the rows come (through one buffer), the
// table keeps the rows it shows, since its columns are aligned to the widest
// value.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "database/database.hpp"

namespace quorvane {

enum class ResultFormat : uint8_t { Table, Csv, Json };

// The formats' names, in the enumeration's order.
inline constexpr std::string_view RESULT_FORMAT_NAMES[] = {"table", "csv",
                                                           "json"};

// The format called `name` ("table", "csv" or "json"), or an error naming
// the choices.
Result<ResultFormat> parse_result_format(std::string_view name);

// A sink that writes rows in one format to an output stream; finish()
// writes what is still held. Fails when the stream does.
class ResultWriter : public RowSink {
 public:
  virtual Result<void> finish() = 0;

  // Writes the row when all the output, this row and the end finish()
  // writes included, stays within `limit` bytes; returns whether it did.
  virtual Result<bool> row_within(std::span<const DatabaseValue> values,
                                  uint64_t limit) = 0;

  Result<void> row(std::span<const DatabaseValue> values) final {
    const Result<bool> taken =
        row_within(values, std::numeric_limits<uint64_t>::max());
    if (!taken) return tl::unexpected(taken.error());
    return {};
  }
};

// The writer of `format` on `out`.
//  - table: a header row, a rule, then one line per row; cells are separated
//    by " | " and padded to the widest cell of their column (counted in code
//    points); numbers are aligned right. NULL is written NULL, blobs in
//    base64; control characters and bytes that are not UTF-8 are written as
//    escapes (\n, \r, \t, \xHH), so a value can neither break a line nor
//    reach the terminal as a control sequence.
//  - csv: a header record, then one record per row, each ending in CR LF;
//    a field holding a comma, a double quote, CR or LF is enclosed in double
//    quotes with each double quote doubled. NULL is an empty field, the empty
//    text "", a blob its base64 text.
//  - json: "[", one object per row on its own line, "]". Keys are the column
//    names; a name whose key is taken already (as written, after escaping)
//    gets the first free ":2", ":3", ..., so that no key is lost;
//    NULL is null, integers and reals are numbers (an infinite real
//    is written 9e999 or -9e999), texts are strings (bytes that are not
//    UTF-8 become U+FFFD), blobs base64 strings.
// Reals are written in their shortest form that reads back to the same
// value, with ".0" when that form is a whole number.
std::unique_ptr<ResultWriter> make_result_writer(ResultFormat format,
                                                 std::ostream& out);

}  // namespace quorvane
