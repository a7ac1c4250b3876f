/*
 * Tells the JSON layer how to read the account change bodies: key lists for the six permission
 * flags and for the two wrappers, plus a hand-written codec for the field-less Settings. Each
 * KX_JSON_COMPILED_ONCE here is paired with a KX_JSON_COMPILE_HERE in account_json.cpp, so the
 * code is built there once. Settings accepts any object or an empty array and refuses every other
 * value.
 */
#pragma once
// Readers of the account change bodies.

#include <string_view>
#include <tuple>

#include "kx-core/kx-app-lib/web/users/models/account.h"
#include "kx-core/kx-json/codec.h"
#include "kx-core/kx-json/compiled_once.h"
#include "kx-core/kx-json/record.h"

template <>
struct kx_json::Record<kx_app_lib::web::users::user_permissions::Permissions> {
  using T = kx_app_lib::web::users::user_permissions::Permissions;
  static constexpr std::string_view name = "Permissions";
  // Each flag is optional, so a missing key leaves it empty and apply then leaves that column
  // alone.
  static constexpr auto fields = std::tuple{
      kx_json::field("can_update_application", &T::can_update_application),
      kx_json::field("can_modify_hub_datetime", &T::can_modify_hub_datetime),
      kx_json::field("can_delete_recipe_logs", &T::can_delete_recipe_logs),
      kx_json::field("can_download_recipe_logs", &T::can_download_recipe_logs),
      kx_json::field("can_modify_recipes", &T::can_modify_recipes),
      kx_json::field("can_modify_libraries", &T::can_modify_libraries),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::users::user_permissions::Permissions);

template <>
struct kx_json::Record<kx_app_lib::web::users::user_permissions::SetUserPermissionsRequestPayload> {
  using T = kx_app_lib::web::users::user_permissions::SetUserPermissionsRequestPayload;
  static constexpr std::string_view name = "SetUserPermissionsRequestPayload";
  static constexpr auto fields = std::tuple{kx_json::field("permissions", &T::permissions)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::users::user_permissions::SetUserPermissionsRequestPayload);

template <>
struct kx_json::Codec<kx_app_lib::web::users::user_settings::Settings> {
  template <class S>
  static kx_json::Status read(S& source, kx_app_lib::web::users::user_settings::Settings&) {
    // peek reports the next value's kind without consuming it; a failed peek is passed up
    // unchanged.
    auto kind = source.peek();
    if (!kind) return std::unexpected(kind.error());
    // Any object, whatever its keys, is consumed whole and accepted, because Settings has nothing
    // to fill.
    if (*kind == kx_json::Peek::object) return source.skip();
    if (*kind == kx_json::Peek::array) {
      // Only the empty array: a record without fields has no values to give.
      if (auto begun = source.begin_array(); !begun) return std::unexpected(begun.error());
      // next_element tells whether an element follows. For [] it gives false, and the array is
      // closed and accepted. For [1] it gives true, and the value is refused.
      auto more = source.next_element();
      if (!more) return std::unexpected(more.error());
      if (*more) return std::unexpected(source.invalid_type_here("struct Settings"));
      return source.end_array();
    }
    // Strings, numbers, booleans and null are skipped before being refused, so the source stands
    // after the value; a failure while skipping is returned in place of the type error.
    if (auto skipped = source.skip(); !skipped) return skipped;
    return std::unexpected(source.invalid_type_here("struct Settings"));
  }
  template <class W>
  static void write(W& sink, const kx_app_lib::web::users::user_settings::Settings&) {
    // Always writes {}, since there are no fields.
    sink.begin_object();
    sink.end_object();
  }
};

template <>
struct kx_json::Record<kx_app_lib::web::users::user_settings::SetUserSettingsRequestPayload> {
  using T = kx_app_lib::web::users::user_settings::SetUserSettingsRequestPayload;
  static constexpr std::string_view name = "SetUserSettingsRequestPayload";
  static constexpr auto fields = std::tuple{kx_json::field("settings", &T::settings)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::users::user_settings::SetUserSettingsRequestPayload);
