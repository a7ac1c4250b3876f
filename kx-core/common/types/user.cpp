#include "kx-core/common/types/user.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace common::types::user {

std::string_view error::to_string(Error error) {
  switch (error) {
    case Error::InvalidUserId:
      return "InvalidUserId";
  }
  return "InvalidUserId";
}

std::string to_string(UserId id) {
  const auto number = id.number();
  return number ? fmt::format("{}", *number) : std::string{"L"};
}

std::string debug_string(UserId id) {
  const auto number = id.number();
  return number ? fmt::format("User({})", *number) : std::string{"Lab"};
}

std::expected<UserId, error::Error> parse_user_id(std::string_view text) {
  if (text == "L") return UserId::lab();
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars alone would accept a prefix of the text and never a '+': both are checked here.
  if (text.empty()) return std::unexpected(error::Error::InvalidUserId);
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, 10);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(error::Error::InvalidUserId);
  }
  return UserId::user(number);
}

std::expected<UserId, error::Error> parse_optional_user_id(const std::optional<std::string_view>& text) {
  if (!text) return std::unexpected(error::Error::InvalidUserId);
  return parse_user_id(*text);
}

namespace {

template <typename Json>
std::expected<UserId, error::Error> from_json_value(const Json& value) {
  if (value.is_string()) return parse_user_id(value.template get_ref<const std::string&>());
  if (value.is_number_unsigned()) return UserId::user(value.template get<std::uint64_t>());
  // A negative number must never become a huge user number by reinterpretation.
  if (value.is_number_integer()) {
    const auto number = value.template get<std::int64_t>();
    if (number >= 0) return UserId::user(static_cast<std::uint64_t>(number));
  }
  return std::unexpected(error::Error::InvalidUserId);
}

}  // namespace

std::expected<UserId, error::Error> user_id_from_json(const nlohmann::json& value) {
  return from_json_value(value);
}

std::expected<UserId, error::Error> user_id_from_json(const nlohmann::ordered_json& value) {
  return from_json_value(value);
}

void to_json(nlohmann::json& out, const UserId& id) { out = to_string(id); }

void to_json(nlohmann::ordered_json& out, const UserId& id) { out = to_string(id); }

}  // namespace common::types::user
