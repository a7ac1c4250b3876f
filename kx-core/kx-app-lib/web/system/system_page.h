#pragma once
// The system page's data: status, settings file, clock, database-held settings and network
// adapters, referring to values owned elsewhere.

#include <optional>

#include <nlohmann/json.hpp>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/state/app/datetime.h"
#include "kx-core/kx-app-lib/state/app/status.h"
#include "kx-core/kx-app-lib/web/data_row/data_row.h"
#include "kx-core/kx-util/network/adapter_info.h"

namespace kx_app_lib::web::system {

struct GetSystemSettingsResponsePayload {
  const state::app::Status& status;
  const common::system::SystemSettings& system_settings;
  const state::app::datetime::Datetime& datetime;
  const std::optional<data_row::AppSettingsData>& app_settings;
  // An object keyed by interface name: the adapter map as the network services give it.
  const kx_util::network::AdapterMap& network_interfaces;

  // {"status", "system_settings", "datetime", "app_settings" (null when absent),
  // "network_interfaces"}.
  nlohmann::ordered_json to_json() const;
};

}  // namespace kx_app_lib::web::system
