/*
 * Parses the pressure monitor's lines: six comma-separated fields, a time of day and then three
 * pressures whose decimal places must agree. push_data_and_parse hands received text to the line
 * buffer with a callback that runs parse. parse acts only once the buffer holds a line feed, and
 * it clears the buffer whether or not the line was well-formed.
 */
#include "kx-firmware/hal-drivers/pressure/transducer/scilog/parser.h"

#include <fmt/format.h>

namespace hal_drivers::pressure::transducer::scilog {

namespace {

constexpr std::size_t kFieldCount = 6;
constexpr std::size_t kMaxTimestampBytes = 8;

struct Pressure {
  std::optional<float> value;
  std::size_t fraction_length = 0;
};

// Surrounding white space as a general text trim removes it (ASCII and vertical tab).
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// A field with exactly one point and digits before it gives its value and the length after the
// point; anything else counts as an absent value with no fraction.
Pressure read_pressure(std::string_view field) {
  const auto point = field.find('.');
  // parse_line calls this only for fields that contain a point, so point is never npos here.
  if (field.find('.', point + 1) != std::string_view::npos || point == 0) return {};
  // For "12.34" the point is at 2 and the fraction length is 5 - 2 - 1 = 2; the length is taken on
  // the untrimmed field.
  return {text::parse_f32(trim(field)), field.size() - point - 1};
}

}  // namespace

std::string debug_text(const Response& r) {
  auto one = [](const std::optional<float>& p) { return p ? fmt::format("Some({})", *p) : std::string("None"); };
  return fmt::format("Response {{ pressures: [{}, {}, {}], timestamp: {:?} }}", one(r.pressures[0]),
                     one(r.pressures[1]), one(r.pressures[2]), r.timestamp);
}

std::optional<Response> parse_line(std::string_view line) {
  std::array<std::string_view, kFieldCount> fields{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto comma = line.find(',', start);
    if (count == kFieldCount) return std::nullopt;  // a seventh field
    // The last field runs to the end of the line.
    fields[count++] = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count != kFieldCount) return std::nullopt;

  const std::string_view time = fields[0];
  // "12:30:05" is exactly 8 bytes. A time without a colon, or a longer one, rejects the whole
  // line.
  if (time.find(':') == std::string_view::npos || time.size() > kMaxTimestampBytes) return std::nullopt;

  Response response;
  response.timestamp = std::string(time);
  std::optional<std::size_t> fraction_length;
  for (std::size_t i = 0; i < response.pressures.size(); ++i) {
    const std::string_view field = fields[i + 1];
    if (field.find('.') == std::string_view::npos) return std::nullopt;
    const Pressure pressure = read_pressure(field);
    // Every pressure must share the first one's fraction length, so "1.25" followed by "3.5"
    // rejects the line.
    if (fraction_length && *fraction_length != pressure.fraction_length) return std::nullopt;
    fraction_length = pressure.fraction_length;
    response.pressures[i] = pressure.value;
  }
  return response;
}

std::optional<Response> Parser::parse() {
  const std::string_view line = buffer_.view();
  if (line.find('\n') == std::string_view::npos) return std::nullopt;
  auto response = parse_line(line);
  // Cleared even when parse_line rejected the line, so a malformed line is dropped instead of
  // staying in the buffer.
  buffer_.clear();
  return response;
}

std::optional<Response> Parser::push_data_and_parse(std::string_view received) {
  std::optional<Response> newest;
  buffer_.push(received, [&] {
    // A later successful reading replaces an earlier one; failed lines leave the kept reading
    // alone.
    if (auto response = parse()) newest = std::move(response);
  });
  return newest;
}

}  // namespace hal_drivers::pressure::transducer::scilog
