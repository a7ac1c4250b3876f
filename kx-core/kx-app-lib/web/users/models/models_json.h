/*
 * Declares the list answers of the setups, layouts, recipes and log-event pages, and registers
 * JSON key lists for them and for the batch request and answer. The batch request is read and
 * written. The batch answer and the four list answers are write-only, and their code is built once
 * in models_json.cpp. Each list record holds one optional vector under one key, which sits beside
 * the pagination block in the same object.
 */
#pragma once
// Readers and writers of the model routes' records, and the list answers of the model pages.

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "kx-core/kx-app-lib/web/users/models/models.h"
#include "kx-core/kx-entity/layout_json.h"
#include "kx-core/kx-entity/log_event_json.h"
#include "kx-core/kx-entity/recipe_json.h"
#include "kx-core/kx-entity/setup_json.h"
#include "kx-core/kx-json/compiled_once.h"
#include "kx-core/kx-json/flags.h"
#include "kx-core/kx-json/record.h"

namespace kx_app_lib::web::users::models {

// The list records: the rows under their key; the pagination block follows in the same object.
struct GetUserSetupsResponsePayload {
  std::optional<std::vector<kx_entity::setup::ModelSmall>> setups;
  friend bool operator==(const GetUserSetupsResponsePayload&, const GetUserSetupsResponsePayload&) = default;
};
struct GetUserLayoutsResponsePayload {
  std::optional<std::vector<kx_entity::layout::ModelSmall>> layouts;
  friend bool operator==(const GetUserLayoutsResponsePayload&, const GetUserLayoutsResponsePayload&) = default;
};
struct GetUserRecipesResponsePayload {
  // The recipe table shares the setup table's summary row (the same six columns).
  std::optional<std::vector<kx_entity::setup::ModelSmall>> recipes;
  friend bool operator==(const GetUserRecipesResponsePayload&, const GetUserRecipesResponsePayload&) = default;
};
struct GetUserLogEventsResponsePayload {
  // Log events are listed as full rows, not as a summary type.
  std::optional<std::vector<kx_entity::log_event::Model>> events;
  friend bool operator==(const GetUserLogEventsResponsePayload&, const GetUserLogEventsResponsePayload&) = default;
};

}  // namespace kx_app_lib::web::users::models

template <>
struct kx_json::Record<kx_app_lib::web::users::models::BatchModifyUsersModelsRequestPayload> {
  using T = kx_app_lib::web::users::models::BatchModifyUsersModelsRequestPayload;
  static constexpr std::string_view name = "BatchModifyUsersModelsRequestPayload";
  // method is read as free text; parse_model_method maps only "delete" and "download" and gives
  // none for anything else. all goes through OptionalBoolFromInt, so it takes true, false, 0 or 1,
  // and any other value reads as absent.
  static constexpr auto fields = std::tuple{
      kx_json::field("method", &T::method),
      kx_json::field("ids", &T::ids),
      kx_json::field("paths", &T::paths),
      kx_json::field_with<kx_json::OptionalBoolFromInt>("all", &T::all),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::users::models::BatchModifyUsersModelsRequestPayload);

template <>
struct kx_json::Record<kx_app_lib::web::users::models::BatchModifyUsersModelsResponsePayload> {
  using T = kx_app_lib::web::users::models::BatchModifyUsersModelsResponsePayload;
  static constexpr std::string_view name = "BatchModifyUsersModelsResponsePayload";
  // These are the six keys the answer always writes, in this order.
  static constexpr auto fields = std::tuple{
      kx_json::field("deleted", &T::deleted),         kx_json::field("deleted_count", &T::deleted_count),
      kx_json::field("refresh_url", &T::refresh_url), kx_json::field("link", &T::link),
      kx_json::field("ids", &T::ids),                 kx_json::field("paths", &T::paths),
  };
};
// Write-only: this answer is never parsed, so only its writer is built.
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::users::models::BatchModifyUsersModelsResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::users::models::GetUserSetupsResponsePayload> {
  using T = kx_app_lib::web::users::models::GetUserSetupsResponsePayload;
  static constexpr std::string_view name = "GetUserSetupsResponsePayload";
  static constexpr auto fields = std::tuple{kx_json::field("setups", &T::setups)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::users::models::GetUserSetupsResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::users::models::GetUserLayoutsResponsePayload> {
  using T = kx_app_lib::web::users::models::GetUserLayoutsResponsePayload;
  static constexpr std::string_view name = "GetUserLayoutsResponsePayload";
  static constexpr auto fields = std::tuple{kx_json::field("layouts", &T::layouts)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::users::models::GetUserLayoutsResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::users::models::GetUserRecipesResponsePayload> {
  using T = kx_app_lib::web::users::models::GetUserRecipesResponsePayload;
  static constexpr std::string_view name = "GetUserRecipesResponsePayload";
  // The key is "recipes", although its rows are setup summaries.
  static constexpr auto fields = std::tuple{kx_json::field("recipes", &T::recipes)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::users::models::GetUserRecipesResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::users::models::GetUserLogEventsResponsePayload> {
  using T = kx_app_lib::web::users::models::GetUserLogEventsResponsePayload;
  static constexpr std::string_view name = "GetUserLogEventsResponsePayload";
  // The key is "events", not the "logs" of the path segment or the "LogEvents" display name.
  static constexpr auto fields = std::tuple{kx_json::field("events", &T::events)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::users::models::GetUserLogEventsResponsePayload);
