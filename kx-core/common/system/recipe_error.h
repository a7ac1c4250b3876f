#pragma once

#include <cstdint>
#include <string_view>

namespace common::system::settings::recipe::error {

enum class RecipeErrorCode : std::uint8_t {
  QueuingError = 0,
  Generic = 1,
};

// The variant name: "QueuingError", "Generic".
std::string_view to_string(RecipeErrorCode code);

}  // namespace common::system::settings::recipe::error
