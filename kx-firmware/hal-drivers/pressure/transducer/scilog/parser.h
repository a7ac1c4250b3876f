#pragma once

// The comma-separated lines of a SciLog pressure monitor: a time of day and three pressures.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kx-firmware/hal-drivers/text/text.h"

namespace hal_drivers::pressure::transducer::scilog {

struct Response {
  std::array<std::optional<float>, 3> pressures;  // in the instrument's unit (psi)
  std::string timestamp;                          // the first field, at most 8 bytes, with a colon

  friend bool operator==(const Response&, const Response&) = default;
};

std::string debug_text(const Response& response);

class Parser {
 public:
  // Feeds received text (well-formed UTF-8). Every complete line is parsed; the newest reading
  // among them is returned, and an unfinished line stays buffered for the next call.
  std::optional<Response> push_data_and_parse(std::string_view received);

  // Parses the buffered line once it holds a line feed, emptying the buffer; nothing otherwise.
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

}  // namespace hal_drivers::pressure::transducer::scilog
