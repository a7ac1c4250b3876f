#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kx_types::recipe {

// A message the user has to acknowledge. Member order is the JSON key order.
struct Prompt {
  std::string message;
  std::optional<std::uint64_t> timeout_s;
  std::int64_t start_time = 0;
  std::optional<bool> pause_recipe;  // resume the recipe once the user acknowledged

  friend bool operator==(const Prompt&, const Prompt&) = default;
};

// Absent members are written as null.
nlohmann::ordered_json to_json_value(const Prompt& prompt);

}  // namespace kx_types::recipe
