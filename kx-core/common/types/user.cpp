#include "kx-core/common/types/user.h"

#include <charconv>

#include <fmt/format.h>

#include "kx-core/common/types/user_json.h"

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

// The record layer's reader decides what a JSON user id is; this conversion only folds its
// refusal into the one user id error.
std::expected<UserId, error::Error> user_id_from_json(const nlohmann::json& value) {
  auto id = kx_json::from_value<UserId>(value);
  if (!id) return std::unexpected(error::Error::InvalidUserId);
  return *id;
}

std::expected<UserId, error::Error> user_id_from_json(const nlohmann::ordered_json& value) {
  return user_id_from_json(nlohmann::json(value));
}

}  // namespace common::types::user
