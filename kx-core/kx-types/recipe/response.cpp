#include "kx-core/kx-types/recipe/response.h"

namespace kx_types::recipe {

RecipeStatusPayload RecipeStatusPayload::confirm(std::vector<RecipeStatusPayloadMessage> messages) {
  return RecipeStatusPayload{.action = "confirm", .status = "", .error = std::nullopt,
                             .messages = std::move(messages)};
}

nlohmann::ordered_json to_json_value(const RecipeStatusPayloadMessage& message) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["device_id"] = message.device_id;
  out["name"] = message.name;
  out["messages"] = message.messages;
  out["actions"] = message.actions;
  return out;
}

nlohmann::ordered_json to_json_value(const RecipeStatusPayload& payload) {
  using Json = nlohmann::ordered_json;
  Json out = Json::object();
  out["action"] = payload.action;
  out["status"] = payload.status;
  out["error"] = payload.error ? Json(*payload.error) : Json(nullptr);
  Json messages = Json::array();
  for (const auto& m : payload.messages) messages.push_back(to_json_value(m));
  out["messages"] = std::move(messages);
  return out;
}

}  // namespace kx_types::recipe
