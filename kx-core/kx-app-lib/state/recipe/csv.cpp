/*
 * Turns CSV bytes into rows of JSON strings. Reader hands out one record's raw fields at a time
 * and keeps a line count for the error messages. parse_csv_bytes_to_json checks each record's
 * field count against the record before it, and each field's UTF-8, before keeping the row.
 * valid_utf8 decodes every multi-byte sequence in full, so it can reject overlong forms,
 * surrogates and values past U+10FFFF.
 */
#include "kx-core/kx-app-lib/state/recipe/csv.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace kx_app_lib::state::recipe::csv {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // All of the lead byte's continuation bytes must lie inside the text, so a two-byte lead in
    // the last position fails here.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Each length has a smallest value it may encode. C0 80 decodes to 0 with one extra byte,
    // which is below 0x80, so it is rejected as overlong. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9
    // and passes.
    if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
        code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

struct Reader {
  std::string_view bytes;
  std::size_t at = 0;
  std::size_t line = 1;

  bool done() const { return at >= bytes.size(); }

  // One record's raw fields; none at the end of the input. An unterminated quote is an error.
  std::expected<std::optional<std::vector<std::string>>, std::string> next() {
    // Empty lines hold no record.
    while (!done() && (bytes[at] == '\n' || bytes[at] == '\r')) end_of_line();
    if (done()) return std::nullopt;
    const std::size_t start_line = line;
    // A record always has at least one field: "a" gives one field, and "a," gives two, the second
    // empty.
    std::vector<std::string> fields(1);
    bool quoted = false;
    while (!done()) {
      const char c = bytes[at];
      if (quoted) {
        if (c == '"') {
          if (at + 1 < bytes.size() && bytes[at + 1] == '"') {
            fields.back() += '"';
            at += 2;
          } else {
            quoted = false;
            ++at;
          }
        } else {
          // A newline inside quotes belongs to the field but still advances the line count that
          // later messages use.
          if (c == '\n') ++line;
          fields.back() += c;
          ++at;
        }
        continue;
      }
      if (c == '\n' || c == '\r') {
        end_of_line();
        return fields;
      }
      if (c == ',') {
        fields.emplace_back();
      } else if (c == '"' && fields.back().empty()) {
        quoted = true;
      } else {
        fields.back() += c;
      }
      ++at;
    }
    // Input that ends inside quotes is an error, reported at the line where the record began.
    if (quoted)
      return std::unexpected(fmt::format("CSV error: line {}: quoted field without its closing quote", start_line));
    // The last record needs no line break after it.
    return fields;
  }

  void end_of_line() {
    // CRLF is taken as one break, so it counts one line rather than adding an empty one.
    if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ++at;
    ++at;
    ++line;
  }
};

}  // namespace

std::expected<std::vector<nlohmann::json>, std::string> parse_csv_bytes_to_json(std::string_view bytes) {
  Reader reader{bytes};
  std::vector<nlohmann::json> rows;
  std::optional<std::size_t> width;
  for (std::size_t record = 0;; ++record) {
    const std::size_t line = reader.line;
    auto fields = reader.next();
    if (!fields) return std::unexpected(fields.error());
    if (!*fields) break;
    auto& values = **fields;
    // The first record, the header, fixes the width. With a three-field header, a two-field record
    // 1 fails here.
    if (width && values.size() != *width) {
      return std::unexpected(fmt::format(
          "CSV error: record {} (line: {}): found record with {} fields, but the previous record has {} fields", record,
          line, values.size(), *width));
    }
    width = values.size();
    nlohmann::json row = nlohmann::json::array();
    for (std::size_t field = 0; field < values.size(); ++field) {
      if (!valid_utf8(values[field])) {
        return std::unexpected(
            fmt::format("CSV parse error: record {} (line {}, field: {}): invalid utf-8", record, line, field));
      }
      row.push_back(std::move(values[field]));
    }
    rows.push_back(std::move(row));
  }
  // A file without any record still has a header: an empty one.
  if (rows.empty()) rows.push_back(nlohmann::json::array());
  return rows;
}

}  // namespace kx_app_lib::state::recipe::csv
