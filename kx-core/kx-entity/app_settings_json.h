#pragma once
// The JSON form of the application settings as an edit request carries them: the seven settings,
// each optional; an "id" member is skipped like any unknown key and the record read has id 0.

#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/app_settings.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_entity::app_settings::Model> {
  using T = kx_entity::app_settings::Model;
  static constexpr std::string_view name = "Model";
  static constexpr auto fields = std::tuple{
      kx_json::field("registration_code", &T::registration_code),
      kx_json::field("cycle_registration_code", &T::cycle_registration_code),
      kx_json::field("password_expiration_days", &T::password_expiration_days),
      kx_json::field("allowed_failed_login_attempts", &T::allowed_failed_login_attempts),
      kx_json::field("failed_login_lockout_min", &T::failed_login_lockout_min),
      kx_json::field("log_file_purge_days", &T::log_file_purge_days),
      kx_json::field("time_sync_address", &T::time_sync_address),
  };
};
KX_JSON_COMPILED_ONCE(kx_entity::app_settings::Model);
