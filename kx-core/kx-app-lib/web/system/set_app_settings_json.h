#pragma once
// The reader of the settings edit body: "app_settings" is required and read as the settings
// row's JSON form; other keys are skipped.

#include <string_view>
#include <tuple>

#include "kx-core/kx-app-lib/web/system/set_app_settings.h"
#include "kx-core/kx-entity/app_settings_json.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_app_lib::web::system::SetAppSettingsRequestPayload> {
  using T = kx_app_lib::web::system::SetAppSettingsRequestPayload;
  static constexpr std::string_view name = "SetAppSettingsRequestPayload";
  static constexpr auto fields = std::tuple{kx_json::field("app_settings", &T::app_settings)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::system::SetAppSettingsRequestPayload);
