#include "kx-core/kx-types/recipe/prompt.h"

namespace kx_types::recipe {

nlohmann::ordered_json to_json_value(const Prompt& prompt) {
  using Json = nlohmann::ordered_json;
  Json out = Json::object();
  out["message"] = prompt.message;
  out["timeout_s"] = prompt.timeout_s ? Json(*prompt.timeout_s) : Json(nullptr);
  out["start_time"] = prompt.start_time;
  out["pause_recipe"] = prompt.pause_recipe ? Json(*prompt.pause_recipe) : Json(nullptr);
  return out;
}

}  // namespace kx_types::recipe
