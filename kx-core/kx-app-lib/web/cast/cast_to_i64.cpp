/*
 * Turns an id sent by the front-end, as a JSON integer or as decimal text, into an int64, or gives
 * nothing.
 */
#include "kx-core/kx-app-lib/web/cast/cast_to_i64.h"

#include <charconv>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace kx_app_lib::web::cast {

std::optional<std::int64_t> cast_to_i64(const nlohmann::json& value) {
  // nlohmann counts unsigned numbers as integers too, so those are sent on to the range check.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // 9223372036854775808 is one past int64's maximum, so it gives nothing.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  std::string_view digits(text);
  // from_chars takes a minus but not a plus sign.
  if (!digits.empty() && digits.front() == '+') {
    // Only one plus is dropped: "+7" gives 7, while "+-7" and "++7" give nothing.
    digits.remove_prefix(1);
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) return std::nullopt;
  }
  // Both "" and a lone "+" end here with nothing.
  if (digits.empty()) return std::nullopt;
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Leftover text, as in "7 " or "7.5", gives nothing.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace kx_app_lib::web::cast
