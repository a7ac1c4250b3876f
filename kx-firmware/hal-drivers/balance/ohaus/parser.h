#pragma once

// The lines an Ohaus balance prints: weight, unit, stability mark and an optional content word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kx-firmware/hal-drivers/text/text.h"

namespace hal_drivers::balance::ohaus {

enum class Units : std::uint8_t { Grams = 0, Kilograms = 1, Carats = 2, Newtons = 3, Ounces = 4, Pounds = 5 };

std::string_view debug_name(Units units);
// "g", "kg", "ct", "N", "oz", "lb" (exact, case-sensitive)
std::optional<Units> units_from_text(std::string_view text);
// The unit code of the hub's balance status: 0 g, 1 oz, 2 lb, 3 kg, 4 ct, 5 N.
std::uint8_t status_unit_code(Units units);

struct Response {
  float weight = 0;
  Units units = Units::Grams;
  char32_t stability = U'\0';  // first character of the third word, NUL without one
  std::string content;         // the fourth word when it has at most 2 bytes, else empty

  friend bool operator==(const Response&, const Response&) = default;
};

std::string debug_text(const Response& response);

class Parser {
 public:
  // Feeds received text (well-formed UTF-8). Every complete line is parsed; the newest reading
  // among them is returned, and an unfinished line stays buffered for the next call.
  std::optional<Response> push_data_and_parse(std::string_view received);

  // Parses the buffered line once it holds a line end, emptying the buffer; nothing otherwise.
  std::optional<Response> parse();

  // Gives up the line under way, up to and including its line feed (which may arrive later):
  // bytes that were not text fell into it, so none of its pieces may end up in a reading.
  void drop_line() { buffer_.discard_line(); }

  std::string_view rx_buffer() const { return buffer_.view(); }

 private:
  text::LineBuffer buffer_;
};

// One line without the buffer: the reading it carries, if it is well-formed.
std::optional<Response> parse_line(std::string_view line);

}  // namespace hal_drivers::balance::ohaus
