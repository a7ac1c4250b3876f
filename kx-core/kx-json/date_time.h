#pragma once
// Date-times as RFC 3339 texts in UTC with the designator "Z": 2024-02-04T10:20:30Z, the fraction
// of a second left out when zero and otherwise written with 3, 6 or 9 digits, the fewest that
// hold it exactly. Read from any RFC 3339 text with a UTC offset, converted to UTC.

#include <chrono>
#include <string>
#include <string_view>

#include "kx-core/kx-json/codec.h"

namespace kx_json {

using DateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

std::string format_date_time(DateTime value);
// Errors: "premature end of input", "input contains invalid characters", "trailing input",
// "input is out of range".
Result<DateTime> parse_date_time(std::string_view text);

template <class Duration>
  requires(std::chrono::treat_as_floating_point_v<typename Duration::rep> == false)
struct Codec<std::chrono::sys_time<Duration>> {
  template <class S>
  static Status read(S& source, std::chrono::sys_time<Duration>& out) {
    auto text = read_string(source, "an RFC 3339 formatted date and time string");
    if (!text) return std::unexpected(text.error());
    auto value = parse_date_time(*text);
    if (!value) return std::unexpected(source.positioned(value.error()));
    out = std::chrono::floor<Duration>(*value);
    return {};
  }
  template <class W>
  static void write(W& sink, const std::chrono::sys_time<Duration>& value) {
    sink.string(format_date_time(std::chrono::time_point_cast<std::chrono::nanoseconds>(value)));
  }
};

}  // namespace kx_json
