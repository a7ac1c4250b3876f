#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/record.h"

namespace kx_types::recipe {

// One device's part of a status payload, such as its emergency-resume offer.
struct RecipeStatusPayloadMessage {
  std::uint8_t device_id = 0;
  std::string name;
  std::vector<std::string> messages;  // lines shown to the user, one per channel
  std::vector<std::uint8_t> actions;  // filled by the device model

  friend bool operator==(const RecipeStatusPayloadMessage&, const RecipeStatusPayloadMessage&) = default;
};

// Recipe status and emergency-resume proposals for the front-end.
struct RecipeStatusPayload {
  std::string action;  // what is asked of the front-end, e.g. "confirm"
  std::string status;  // a recipe status text, or empty
  std::optional<std::string> error;
  std::vector<RecipeStatusPayloadMessage> messages;

  // An emergency-resume proposal: "confirm", no status, no error, one entry per device.
  static RecipeStatusPayload confirm(std::vector<RecipeStatusPayloadMessage> messages);

  friend bool operator==(const RecipeStatusPayload&, const RecipeStatusPayload&) = default;
};

nlohmann::ordered_json to_json_value(const RecipeStatusPayloadMessage& message);
nlohmann::ordered_json to_json_value(const RecipeStatusPayload& payload);

}  // namespace kx_types::recipe

template <>
struct kx_json::Record<kx_types::recipe::RecipeStatusPayloadMessage> {
  using T = kx_types::recipe::RecipeStatusPayloadMessage;
  static constexpr std::string_view name = "RecipeStatusPayloadMessage";
  static constexpr auto fields = std::tuple{
      kx_json::field("device_id", &T::device_id),
      kx_json::field("name", &T::name),
      kx_json::field("messages", &T::messages),
      kx_json::field("actions", &T::actions),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::recipe::RecipeStatusPayloadMessage);

template <>
struct kx_json::Record<kx_types::recipe::RecipeStatusPayload> {
  using T = kx_types::recipe::RecipeStatusPayload;
  static constexpr std::string_view name = "RecipeStatusPayload";
  static constexpr auto fields = std::tuple{
      kx_json::field("action", &T::action),
      kx_json::field("status", &T::status),
      kx_json::field("error", &T::error),
      kx_json::field("messages", &T::messages),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::recipe::RecipeStatusPayload);
