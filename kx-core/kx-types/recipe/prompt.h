#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"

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

// The payload of the "set_recipe_prompt" request: {"prompt": Prompt}.
struct SetRecipePromptMessage {
  Prompt prompt;
  friend bool operator==(const SetRecipePromptMessage&, const SetRecipePromptMessage&) = default;
};

}  // namespace kx_types::recipe

// Read from an object (unknown keys skipped, a repeated key refused) or from the array of the
// four members; "timeout_s" and "pause_recipe" may be missing or null.
template <>
struct kx_json::Record<kx_types::recipe::Prompt> {
  using T = kx_types::recipe::Prompt;
  static constexpr std::string_view name = "Prompt";
  static constexpr auto fields = std::tuple{
      kx_json::field("message", &T::message),
      kx_json::field("timeout_s", &T::timeout_s),
      kx_json::field("start_time", &T::start_time),
      kx_json::field("pause_recipe", &T::pause_recipe),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::recipe::Prompt);

template <>
struct kx_json::Record<kx_types::recipe::SetRecipePromptMessage> {
  static constexpr std::string_view name = "SetRecipePromptMessage";
  static constexpr auto fields =
      std::tuple{kx_json::field("prompt", &kx_types::recipe::SetRecipePromptMessage::prompt)};
};
KX_JSON_COMPILED_ONCE(kx_types::recipe::SetRecipePromptMessage);
