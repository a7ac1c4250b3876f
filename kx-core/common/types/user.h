#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace common::types::user {

namespace error {

enum class Error : std::uint8_t {
  InvalidUserId,
};

std::string_view to_string(Error error);

}  // namespace error

// The owner of setups, devices, rooms and recipes: either the lab user, which owns the
// hardware, or a numbered user whose devices are simulated. The lab user and user 0 are
// different owners. A default-made id is the lab user, the owner of anything not yet assigned.
class UserId {
 public:
  constexpr UserId() = default;

  static constexpr UserId lab() { return UserId{}; }
  static constexpr UserId user(std::uint64_t number) { return UserId{false, number}; }

  constexpr bool is_lab() const { return lab_; }
  constexpr std::optional<std::uint64_t> number() const {
    return lab_ ? std::nullopt : std::optional<std::uint64_t>{number_};
  }

  friend constexpr bool operator==(const UserId&, const UserId&) = default;
  // The lab user sorts before every numbered user.
  friend constexpr auto operator<=>(const UserId& a, const UserId& b) {
    if (a.lab_ != b.lab_) return a.lab_ ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.number_ <=> b.number_;
  }

 private:
  constexpr UserId(bool lab, std::uint64_t number) : lab_{lab}, number_{number} {}

  bool lab_ = true;
  std::uint64_t number_ = 0;  // always 0 for the lab user, so the defaulted == holds
};

// "L" for the lab user, the decimal number otherwise.
std::string to_string(UserId id);

// "Lab" or "User(<n>)", for logs.
std::string debug_string(UserId id);

// Exactly "L" is the lab user; otherwise an unsigned 64-bit decimal number with at most one
// leading '+' (no sign, spaces or other characters, no overflow).
std::expected<UserId, error::Error> parse_user_id(std::string_view text);
std::expected<UserId, error::Error> parse_optional_user_id(const std::optional<std::string_view>& text);

// A JSON string is parsed as text; a non-negative JSON integer is that user; anything else
// (a negative number, a fraction, any other type) is refused. The JSON form itself (always
// written as a string) is the record layer's codec in user_json.h.
std::expected<UserId, error::Error> user_id_from_json(const nlohmann::json& value);
std::expected<UserId, error::Error> user_id_from_json(const nlohmann::ordered_json& value);

}  // namespace common::types::user

template <>
struct std::hash<common::types::user::UserId> {
  std::size_t operator()(const common::types::user::UserId& id) const noexcept {
    const auto number = id.number();
    return number ? std::hash<std::uint64_t>{}(*number) : ~std::size_t{0} / 3;
  }
};

template <>
struct fmt::formatter<common::types::user::UserId> : fmt::formatter<std::string_view> {
  auto format(const common::types::user::UserId& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(common::types::user::to_string(id), ctx);
  }
};

template <>
struct fmt::formatter<common::types::user::error::Error> : fmt::formatter<std::string_view> {
  auto format(common::types::user::error::Error error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(common::types::user::error::to_string(error), ctx);
  }
};
