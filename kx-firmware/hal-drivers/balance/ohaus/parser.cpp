/*
 * Parses the text lines an Ohaus balance prints into Response readings. A line is stripped of
 * leading line-end pairs, split into at most four whitespace-separated words and checked word by
 * word. Parser accumulates received text in a LineBuffer and parses a line once a line end
 * arrives. One unit table serves lookups by text, and by enum value for names and for the hub's
 * status code.
 */
#include "kx-firmware/hal-drivers/balance/ohaus/parser.h"

#include <array>
#include <vector>

#include <fmt/format.h>

namespace hal_drivers::balance::ohaus {

namespace {

struct UnitRow {
  Units units;
  std::string_view text;
  std::string_view name;
  std::uint8_t status_code;
};

// debug_name and status_unit_code index this table by the Units value, so row order must follow
// the enum's numbering. The status code column differs from it: Ounces is row 4 with status code
// 1.
constexpr std::array<UnitRow, 6> kUnits{{
    {Units::Grams, "g", "Grams", 0},
    {Units::Kilograms, "kg", "Kilograms", 3},
    {Units::Carats, "ct", "Carats", 4},
    {Units::Newtons, "N", "Newtons", 5},
    {Units::Ounces, "oz", "Ounces", 1},
    {Units::Pounds, "lb", "Pounds", 2},
}};

constexpr std::size_t kMaxWeightBytes = 11;
constexpr std::size_t kMaxUnitBytes = 5;
constexpr std::size_t kMaxContentBytes = 2;
constexpr std::size_t kWordsRead = 4;

// Removes the pair as often as it repeats at the front, so "\r\n\r\n12.5" keeps "12.5"; a lone
// "\r" is kept.
std::string_view strip_leading(std::string_view line, std::string_view pair) {
  while (line.starts_with(pair)) line.remove_prefix(pair.size());
  return line;
}

}  // namespace

std::string_view debug_name(Units units) { return kUnits[static_cast<std::size_t>(units)].name; }

std::optional<Units> units_from_text(std::string_view text) {
  for (const auto& row : kUnits) {
    if (row.text == text) return row.units;
  }
  return std::nullopt;
}

std::uint8_t status_unit_code(Units units) { return kUnits[static_cast<std::size_t>(units)].status_code; }

namespace {

// A character as a quoted literal: '?', '\\0', or the character itself when printable.
std::string char_literal(char32_t c) {
  if (c == U'\0') return "'\\0'";
  if (c < 0x20 || c == 0x7F) return fmt::format("'\\u{{{:x}}}'", static_cast<std::uint32_t>(c));
  std::string utf8;
  if (c < 0x80) {
    utf8.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    utf8 += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    utf8 += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
             static_cast<char>(0x80 | (c & 0x3F))};
  } else {
    utf8 += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
             static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return "'" + utf8 + "'";
}

}  // namespace

std::string debug_text(const Response& r) {
  return fmt::format("Response {{ weight: {}, units: {}, stability: {}, content: {:?} }}", r.weight,
                     debug_name(r.units), char_literal(r.stability), r.content);
}

std::optional<Response> parse_line(std::string_view line) {
  line = strip_leading(strip_leading(line, "\r\n"), "\n\r");

  std::array<std::string_view, kWordsRead> words{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < line.size() && count < kWordsRead;) {
    while (i < line.size() && text::is_ascii_whitespace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !text::is_ascii_whitespace(line[i])) ++i;
    if (i > start) words[count++] = line.substr(start, i - start);
  }

  if (count < 2) return std::nullopt;
  const std::string_view weight_word = words[0];
  // The weight needs a decimal point, so "12" is rejected while "12.50" is read.
  if (weight_word.size() > kMaxWeightBytes || weight_word.find('.') == std::string_view::npos) return std::nullopt;
  const auto weight = text::parse_f32(weight_word);
  if (!weight) return std::nullopt;

  if (words[1].size() > kMaxUnitBytes) return std::nullopt;
  const auto units = units_from_text(words[1]);
  if (!units) return std::nullopt;

  Response response;
  response.weight = *weight;
  response.units = *units;
  // For example, the words "12.50 g ? N" give 12.5 grams, stability '?' and content "N". A fourth
  // word of three bytes leaves content empty without rejecting the line.
  response.stability = count >= 3 ? text::first_code_point(words[2]) : U'\0';
  if (count >= 4 && words[3].size() <= kMaxContentBytes) response.content = std::string(words[3]);
  return response;
}

std::optional<Response> Parser::parse() {
  const std::string_view line = buffer_.view();
  // Without a line end, the buffer is left intact for more data; with one, it is cleared even when
  // the line is not a reading.
  if (line.find_first_of("\r\n") == std::string_view::npos) return std::nullopt;
  auto response = parse_line(line);
  buffer_.clear();
  return response;
}

std::optional<Response> Parser::push_data_and_parse(std::string_view received) {
  std::optional<Response> newest;
  // Each successful parse overwrites newest, so only the last reading of this call survives.
  buffer_.push(received, [&] {
    if (auto response = parse()) newest = std::move(response);
  });
  return newest;
}

}  // namespace hal_drivers::balance::ohaus
