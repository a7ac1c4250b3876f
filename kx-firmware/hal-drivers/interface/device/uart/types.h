#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hal_drivers::interface::device::uart::types {

// Which driver serves a serial instrument; chosen by its type text.
enum class Type : std::uint8_t { Ohaus = 0, Wk6 = 1, SciPres = 2 };

// "ohaus", "wk6", "scipres"
constexpr std::string_view type_text(Type type) {
  switch (type) {
    case Type::Ohaus: return "ohaus";
    case Type::Wk6: return "wk6";
    case Type::SciPres: return "scipres";
  }
  return "";
}

// "Ohaus", "Wk6", "SciPres"
constexpr std::string_view debug_name(Type type) {
  switch (type) {
    case Type::Ohaus: return "Ohaus";
    case Type::Wk6: return "Wk6";
    case Type::SciPres: return "SciPres";
  }
  return "";
}

// Exact and case-sensitive; anything else is not a driver type.
constexpr std::optional<Type> type_from_text(std::string_view text) {
  for (Type type : {Type::Ohaus, Type::Wk6, Type::SciPres}) {
    if (text == type_text(type)) return type;
  }
  return std::nullopt;
}

}  // namespace hal_drivers::interface::device::uart::types
