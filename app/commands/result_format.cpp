/*
 * Writes database rows as a text table, CSV or JSON behind the one ResultWriter interface. A
 * caller makes a writer for a format, calls columns() once, row_within() for each row and finish()
 * last; the rows index what columns() stored. CSV and JSON rows go out in blocks as they come,
 * while the table waits for finish() because a later row can still widen a column. A row that
 * would pass the limit is refused with false and leaves no trace, so finish() can still end the
 * output properly.
 */
#include "app/commands/result_format.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/mcp/json_text.hpp"
#include "common/text.hpp"

namespace quorvane {
namespace {

// Output is gathered into blocks of this size before it goes to the stream.
constexpr size_t BUFFER_BYTES = 64 * 1024;

// Gathers output and hands it to the stream a block at a time.
class OutputBuffer {
 public:
  explicit OutputBuffer(std::ostream& out) : out_(out) {
    // A block is flushed only after the row that fills it, so the extra 4096 bytes let that row
    // run over without a reallocation.
    text_.reserve(BUFFER_BYTES + 4096);
  }

  // Writers append to this string directly and may cut it back to an earlier length, but only as
  // long as no flush came in between.
  std::string& text() { return text_; }

  // Every byte gathered so far, written or not.
  uint64_t size() const { return flushed_ + text_.size(); }

  // Writes the block once it is full.
  Result<void> flush_when_full() {
    return text_.size() >= BUFFER_BYTES ? flush() : Result<void>();
  }

  // A stream on a file says why it failed through errno, as the C library
  // call beneath it set it.
  Result<void> flush() {
    // Cleared first, so that an error left by some earlier call is not reported as the cause of
    // this one.
    errno = 0;
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    // The count takes over the bytes that clear() drops from text_, so size() is the same before
    // and after a flush.
    flushed_ += text_.size();
    text_.clear();
    if (out_) return {};
    // Saved before the message is built, since the string work may itself change errno. It stays 0
    // when the stream failed without a failing system call.
    const int cause = errno;
    return fail(cause == 0 ? std::string("failed writing the rows")
                           : std::string("failed writing the rows: ") +
                                 std::strerror(cause));
  }

 private:
  // Held by reference: the stream must outlive the writer.
  std::ostream& out_;
  std::string text_;
  uint64_t flushed_ = 0;
};

void append_integer(std::string& out, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The shortest text that reads back as `value`, with ".0" when it would
// read as a whole number. Infinities are written `infinity` and `-infinity`
// (SQLite stores no NaN: it turns one into NULL).
void append_real(std::string& out, double value, std::string_view infinity) {
  if (std::isinf(value)) {
    if (value < 0) out += '-';
    out += infinity;
    return;
  }
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const std::string_view text(digits, static_cast<size_t>(end - digits));
  out += text;
  // 3.0 converts to "3" and becomes "3.0", so that it does not look like an integer; "0.5" and
  // "1e+30" already show what they are and stay. The "n" keeps a "nan" from getting the ending.
  if (text.find_first_of(".en") == std::string_view::npos) out += ".0";
}

void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char BASE64_ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make four characters of six bits each: "Man" is 0x4D616E and gives "TWFu". The
    // casts to uint8_t matter where char is signed, since a byte over 0x7F would otherwise spread
    // its sign bits over the group.
    const uint32_t group =
        static_cast<uint32_t>((static_cast<uint8_t>(bytes[i]) << 16) |
                              (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                              static_cast<uint8_t>(bytes[i + 2]));
    out += BASE64_ALPHABET[group >> 18];
    out += BASE64_ALPHABET[(group >> 12) & 0x3F];
    out += BASE64_ALPHABET[(group >> 6) & 0x3F];
    out += BASE64_ALPHABET[group & 0x3F];
  }
  const size_t left = bytes.size() - i;
  if (left == 0) return;
  // One or two bytes are left. They fill the group from the top, the missing ones count as zero,
  // and "=" pads to four characters: "M" gives "TQ==" and "Ma" gives "TWE=".
  uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) << 16);
  if (left == 2)
    group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1]) << 8);
  out += BASE64_ALPHABET[group >> 18];
  out += BASE64_ALPHABET[(group >> 12) & 0x3F];
  out += left == 2 ? BASE64_ALPHABET[(group >> 6) & 0x3F] : '=';
  out += '=';
}

// --- table -------------------------------------------------------------

struct Cell {
  std::string text;
  size_t width = 0;  // in code points
  bool right_aligned = false;
};

Cell make_cell(std::string text, bool right_aligned) {
  Cell cell{std::move(text), 0, right_aligned};
  // Measured from cell.text, because the parameter has been moved from by now.
  cell.width = count_code_points(cell.text);
  return cell;
}

// Numbers are aligned right and everything else left. Text is escaped before it is measured, so
// the width is that of the characters really written. A NULL and the text "NULL" look the same in
// a table.
Cell table_cell(const DatabaseValue& value) {
  std::string text;
  switch (value.kind) {
    case DatabaseValue::Kind::Null:
      return make_cell("NULL", false);
    case DatabaseValue::Kind::Integer:
      append_integer(text, value.integer);
      return make_cell(std::move(text), true);
    case DatabaseValue::Kind::Real:
      append_real(text, value.real, "Inf");
      return make_cell(std::move(text), true);
    case DatabaseValue::Kind::Text:
      return make_cell(escape_control_characters(value.bytes), false);
    case DatabaseValue::Kind::Blob:
      append_base64(text, value.bytes);
      return make_cell(std::move(text), false);
  }
  return make_cell("", false);
}

class TableWriter final : public ResultWriter {
 public:
  explicit TableWriter(std::ostream& out) : buffer_(out) {}

  Result<void> columns(std::span<const std::string_view> names) override {
    for (const std::string_view name : names) {
      header_.push_back(make_cell(escape_control_characters(name), false));
      widths_.push_back(header_.back().width);
      // Bytes beyond one per code point: "é" takes two bytes in UTF-8 but has width 1, so it adds
      // 1 here.
      extra_bytes_ += header_.back().text.size() - header_.back().width;
    }
    return {};
  }

  Result<bool> row_within(std::span<const DatabaseValue> values,
                          uint64_t limit) override {
    std::vector<Cell> cells;
    cells.reserve(values.size());
    // At least the bytes of the table with this row: every line (the
    // header, the rule and each row) as wide as the widest cell of each
    // column, in code points, and the bytes beyond one per code point that
    // the cells' characters take.
    uint64_t line = 1;  // the line feed
    uint64_t extra_bytes = extra_bytes_;
    for (size_t i = 0; i < values.size(); ++i) {
      cells.push_back(table_cell(values[i]));
      // The 3 is the " | " between columns. Widths of 2 and 5 make a line of 1 + 2 + 5 + 3 = 11
      // bytes. There must be no more values than names given to columns(), or widths_ is read past
      // its end.
      line += std::max(widths_[i], cells[i].width) + (i > 0 ? 3 : 0);
      extra_bytes += cells[i].text.size() - cells[i].width;
    }
    // The 3 stands for the header, the rule and this new row. With one row kept and lines of 11
    // bytes, that is 4 * 11 = 44, plus the extra bytes.
    if ((rows_.size() + 3) * line + extra_bytes > limit) return false;
    // Widths, extra bytes and the row are stored only once the row is accepted, so a refused wide
    // row does not widen the table.
    for (size_t i = 0; i < cells.size(); ++i) {
      widths_[i] = std::max(widths_[i], cells[i].width);
    }
    extra_bytes_ = extra_bytes;
    rows_.push_back(std::move(cells));
    return true;
  }

  Result<void> finish() override {
    const std::vector<size_t>& widths = widths_;
    write_line(header_, widths);
    std::string& out = buffer_.text();
    for (size_t i = 0; i < widths.size(); ++i) {
      // Same length as " | ", with the plus under the bar: widths 2 and 5 give "---+------".
      if (i > 0) out += "-+-";
      out.append(widths[i], '-');
    }
    out += '\n';
    for (const auto& cells : rows_) {
      write_line(cells, widths);
      if (auto written = buffer_.flush_when_full(); !written) return written;
    }
    return buffer_.flush();
  }

 private:
  // One line; the last cell is not padded on its right.
  void write_line(const std::vector<Cell>& cells,
                  const std::vector<size_t>& widths) {
    std::string& out = buffer_.text();
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += " | ";
      // Cannot go below zero: widths_ holds the maximum over the header and every kept row.
      const size_t padding = widths[i] - cells[i].width;
      if (cells[i].right_aligned) out.append(padding, ' ');
      out += cells[i].text;
      if (!cells[i].right_aligned && i + 1 < cells.size()) {
        out.append(padding, ' ');
      }
    }
    out += '\n';
  }

  OutputBuffer buffer_;
  std::vector<Cell> header_;
  std::vector<std::vector<Cell>> rows_;
  std::vector<size_t> widths_;  // each column's, in code points
  uint64_t extra_bytes_ = 0;
};

// --- csv ---------------------------------------------------------------

void append_csv_field(std::string& out, std::string_view text) {
  // An empty text is quoted too, because a NULL is written as nothing at all and the two must stay
  // distinct. Inside quotes a quote is doubled: a"b becomes "a""b".
  if (!text.empty() &&
      text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

class CsvWriter final : public ResultWriter {
 public:
  explicit CsvWriter(std::ostream& out) : buffer_(out) {}

  Result<void> columns(std::span<const std::string_view> names) override {
    std::string& out = buffer_.text();
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ',';
      append_csv_field(out, names[i]);
    }
    out += "\r\n";
    // The header is written whatever its length; its bytes count towards the limit from the first
    // row on.
    return buffer_.flush_when_full();
  }

  Result<bool> row_within(std::span<const DatabaseValue> values,
                          uint64_t limit) override {
    std::string& out = buffer_.text();
    // Where this row begins in the buffer, kept as an offset because appending may move the
    // string's storage.
    const size_t start = out.size();
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      const DatabaseValue& value = values[i];
      switch (value.kind) {
        case DatabaseValue::Kind::Null:
          break;
        case DatabaseValue::Kind::Integer:
          append_integer(out, value.integer);
          break;
        case DatabaseValue::Kind::Real:
          append_real(out, value.real, "Inf");
          break;
        case DatabaseValue::Kind::Text:
          append_csv_field(out, value.bytes);
          break;
        case DatabaseValue::Kind::Blob:
          // Quoted like an empty text, to tell it from a NULL. Other blobs need no quotes, since
          // base64 has no comma, quote or line break.
          if (value.bytes.empty()) {
            out += "\"\"";
          } else {
            append_base64(out, value.bytes);
          }
          break;
      }
    }
    out += "\r\n";
    // Tested before the flush, because a row can be taken back only while it is still in the
    // buffer.
    if (buffer_.size() > limit) {
      out.resize(start);
      return false;
    }
    if (auto written = buffer_.flush_when_full(); !written) {
      return tl::unexpected(written.error());
    }
    return true;
  }

  Result<void> finish() override { return buffer_.flush(); }

 private:
  OutputBuffer buffer_;
};

// --- json --------------------------------------------------------------

class JsonWriter final : public ResultWriter {
 public:
  explicit JsonWriter(std::ostream& out) : buffer_(out) {}

  // Keys are compared as written, after escaping: two names that differ
  // only in bytes that are not UTF-8 are written alike. A key already taken
  // gets the first free ":2", ":3", ...
  Result<void> columns(std::span<const std::string_view> names) override {
    std::unordered_set<std::string> taken;
    for (const std::string_view name : names) {
      std::string key;
      append_json_string(key, name);
      // Columns "id", "id" and "id:2" get the keys "id", "id:2" and "id:2:2": the third finds its
      // own name taken by the second and adds a suffix to it.
      for (int suffix = 2; taken.contains(key); ++suffix) {
        key.clear();
        append_json_string(key,
                           std::string(name) + ":" + std::to_string(suffix));
      }
      taken.insert(key);
      // Stored escaped and with its colon, so the rows can append it as it is.
      keys_.push_back(key + ':');
    }
    return {};
  }

  Result<bool> row_within(std::span<const DatabaseValue> values,
                          uint64_t limit) override {
    std::string& out = buffer_.text();
    const size_t start = out.size();
    // The separator comes before a row, not after it, so a refused row takes its comma along when
    // it is cut off and the array stays valid.
    out += rows_ == 0 ? "[\n{" : ",\n{";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      out += keys_[i];
      const DatabaseValue& value = values[i];
      switch (value.kind) {
        case DatabaseValue::Kind::Null:
          out += "null";
          break;
        case DatabaseValue::Kind::Integer:
          append_integer(out, value.integer);
          break;
        case DatabaseValue::Kind::Real:
          // JSON has no infinity. 9e999 is a valid number beyond the range of a double, which many
          // parsers read as infinity.
          append_real(out, value.real, "9e999");
          break;
        case DatabaseValue::Kind::Text:
          append_json_string(out, value.bytes);
          break;
        case DatabaseValue::Kind::Blob:
          out += '"';
          append_base64(out, value.bytes);
          out += '"';
          break;
      }
    }
    out += '}';
    // What finish() adds: "\n]\n".
    if (buffer_.size() + 3 > limit) {
      out.resize(start);
      return false;
    }
    // Counted only after acceptance: if the very first row is refused, the count stays 0 and
    // finish() writes an empty array.
    ++rows_;
    if (auto written = buffer_.flush_when_full(); !written) {
      return tl::unexpected(written.error());
    }
    return true;
  }

  Result<void> finish() override {
    // With no rows the opening bracket was never written, so both brackets are added here.
    buffer_.text() += rows_ == 0 ? "[]\n" : "\n]\n";
    return buffer_.flush();
  }

 private:
  OutputBuffer buffer_;
  std::vector<std::string> keys_;  // each a JSON string and a colon
  uint64_t rows_ = 0;
};

}  // namespace

Result<ResultFormat> parse_result_format(std::string_view name) {
  for (size_t i = 0; i < std::size(RESULT_FORMAT_NAMES); ++i) {
    // The position in RESULT_FORMAT_NAMES becomes the enum value, so the names must stand in the
    // order of ResultFormat's values. The match is exact, upper and lower case included.
    if (name == RESULT_FORMAT_NAMES[i]) return static_cast<ResultFormat>(i);
  }
  return fail("unknown format \"" + std::string(name) +
              "\": use table, csv or json");
}

std::unique_ptr<ResultWriter> make_result_writer(ResultFormat format,
                                                 std::ostream& out) {
  switch (format) {
    case ResultFormat::Csv:
      return std::make_unique<CsvWriter>(out);
    case ResultFormat::Json:
      return std::make_unique<JsonWriter>(out);
    case ResultFormat::Table:
      break;
  }
  // Placed after the switch, so a value outside the enum also gets a table instead of no writer.
  return std::make_unique<TableWriter>(out);
}

}  // namespace quorvane
