/*
 * Defines the helpers that build error text for enumerations read by number. It also instantiates
 * read_unit_variant for the two source types, so the header's extern template declarations link
 * here.
 */
#include "kx-core/kx-json/enumeration.h"

#include <fmt/format.h>

#include "kx-core/kx-json/text_source.h"
#include "kx-core/kx-json/value_source.h"

namespace kx_json {

// The vector overload forwards to the span overload, so both produce the same text.
std::string expected_numbers(const std::vector<std::int64_t>& numbers) { return expected_numbers(std::span(numbers)); }

std::string expected_numbers(std::span<const std::int64_t> numbers) {
  // Example: {0, 1, 2} gives "one of: 0, 1, 2"; an empty list also falls through to this form.
  if (numbers.size() == 1) return fmt::format("{}", numbers[0]);
  if (numbers.size() == 2) return fmt::format("{} or {}", numbers[0], numbers[1]);
  return fmt::format("one of: {}", fmt::join(numbers, ", "));
}

Error undefined_number(std::int64_t number, const std::vector<std::int64_t>& numbers) {
  return undefined_number(number, std::span(numbers));
}

Error undefined_number(std::int64_t number, std::span<const std::int64_t> numbers) {
  return {ErrorKind::invalid_value, fmt::format("invalid value: {}, expected {}", number, expected_numbers(numbers))};
}

template Result<std::size_t> read_unit_variant<TextSource>(TextSource&, std::span<const std::string_view>);
template Result<std::size_t> read_unit_variant<ValueSource>(ValueSource&, std::span<const std::string_view>);

}  // namespace kx_json
