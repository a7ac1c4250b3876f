#pragma once
// The body and the answer of the two activation routes (saved setups and saved recipes).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/web/setup/device_links.h"
#include "kx-core/kx-entity/activatable_model.h"
#include "kx-core/kx-entity/recipe_json.h"
#include "kx-core/kx-entity/setup_json.h"
#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/recipe/recipe.h"

namespace kx_app_lib::web::setup {

struct ActivateModelRequestPayload {
  // Any JSON value; the routes take a JSON integer or a decimal text. Null counts as not given.
  std::optional<nlohmann::json> user_id;
  std::optional<std::int32_t> model_id;
  std::optional<bool> force;  // true, false, 1 or 0; anything else reads as not given
  std::optional<DeviceLinks> device_links;
  std::optional<std::string> mode;  // "lab" or "sim"
  friend bool operator==(const ActivateModelRequestPayload&, const ActivateModelRequestPayload&) = default;
};

struct ActivateModelResponsePayload {
  std::optional<kx_entity::ActivatableModel> model;
  // The lab user's devices as their list writes them (lab mode only).
  std::optional<nlohmann::ordered_json> lab;
  std::optional<DeviceLinks> device_links;  // the proposal, when one is made
  std::optional<kx_types::recipe::RecipeStatusData> recipe;
  std::string mode;
};

}  // namespace kx_app_lib::web::setup

template <>
struct kx_json::Record<kx_app_lib::web::setup::ActivateModelRequestPayload> {
  using T = kx_app_lib::web::setup::ActivateModelRequestPayload;
  static constexpr std::string_view name = "ActivateModelRequestPayload";
  static constexpr auto fields = std::tuple{
      kx_json::field("user_id", &T::user_id),
      kx_json::field("model_id", &T::model_id),
      kx_json::field_with<kx_json::OptionalBoolFromInt>("force", &T::force),
      kx_json::field("device_links", &T::device_links),
      kx_json::field("mode", &T::mode),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::setup::ActivateModelRequestPayload);

template <>
struct kx_json::Codec<kx_app_lib::web::setup::ActivateModelResponsePayload> {
  template <class W>
  static void write(W& sink, const kx_app_lib::web::setup::ActivateModelResponsePayload& value) {
    sink.begin_object();
    sink.key(kx_json::KnownKey{"model", "\"model\":"});
    if (value.model) {
      std::visit([&](const auto& row) { kx_json::Codec<std::remove_cvref_t<decltype(row)>>::write(sink, row); },
                 value.model->model);
    } else {
      sink.null();
    }
    sink.key(kx_json::KnownKey{"lab", "\"lab\":"});
    kx_json::Codec<std::optional<nlohmann::ordered_json>>::write(sink, value.lab);
    sink.key(kx_json::KnownKey{"device_links", "\"device_links\":"});
    kx_json::Codec<std::optional<kx_app_lib::web::setup::DeviceLinks>>::write(sink, value.device_links);
    sink.key(kx_json::KnownKey{"recipe", "\"recipe\":"});
    kx_json::Codec<std::optional<kx_types::recipe::RecipeStatusData>>::write(sink, value.recipe);
    sink.key(kx_json::KnownKey{"mode", "\"mode\":"});
    sink.string(value.mode);
    sink.end_object();
  }
};
