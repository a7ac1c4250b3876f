#include "kx-core/kx-json/enumeration.h"

#include <fmt/format.h>

namespace kx_json {

std::string expected_numbers(const std::vector<std::int64_t>& numbers) {
  if (numbers.size() == 1) return fmt::format("{}", numbers[0]);
  if (numbers.size() == 2) return fmt::format("{} or {}", numbers[0], numbers[1]);
  return fmt::format("one of: {}", fmt::join(numbers, ", "));
}

Error undefined_number(std::int64_t number, const std::vector<std::int64_t>& numbers) {
  return {ErrorKind::invalid_value, fmt::format("invalid value: {}, expected {}", number, expected_numbers(numbers))};
}

}  // namespace kx_json
