#include "kx-core/kx-types/recipe/response.h"

#include "kx-core/kx-json/json.h"

namespace kx_types::recipe {

RecipeStatusPayload RecipeStatusPayload::confirm(std::vector<RecipeStatusPayloadMessage> messages) {
  return RecipeStatusPayload{.action = "confirm", .status = "", .error = std::nullopt,
                             .messages = std::move(messages)};
}

nlohmann::ordered_json to_json_value(const RecipeStatusPayloadMessage& message) { return kx_json::to_value(message); }

nlohmann::ordered_json to_json_value(const RecipeStatusPayload& payload) { return kx_json::to_value(payload); }

}  // namespace kx_types::recipe

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_types::recipe::RecipeStatusPayloadMessage);
KX_JSON_COMPILE_HERE(kx_types::recipe::RecipeStatusPayload);
