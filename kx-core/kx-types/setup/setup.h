#pragma once

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-param/params_list.h"
#include "kx-core/kx-param/stored_params.h"
#include "kx-core/kx-types/connection/connection_list.h"
#include "kx-core/kx-types/container/container_list.h"
#include "kx-core/kx-types/device/device_list.h"
#include "kx-core/kx-types/pid/controller_list.h"
#include "kx-core/kx-types/recipe/user_recipe.h"

namespace kx_types::setup {

// Everything one user has on the bench. Each member is a shared handle to a separately locked
// part; copying a Setup shares the parts. Clearing or loading a setup clears the parts in place,
// so every holder keeps seeing the current content.
struct Setup {
  connection::ConnectionList connections;
  container::ContainerList containers;
  device::DeviceList devices;
  recipe::UserRecipe recipe;
  kx_param::ParamsList user_params;
  kx_param::StoredParamsList stored_user_params;
  kx_param::StoredDeviceParamsList stored_device_params;
  pid::PidControllerList pid;
};

// The view the front-end draws: the setup's own lists, shared, not copied.
struct SetupSmall {
  connection::ConnectionList connections;
  container::ContainerList containers;
  device::DeviceList devices;

  static SetupSmall from(const Setup& setup) { return {setup.connections, setup.containers, setup.devices}; }

  // {"connections": {...}, "containers": {...}, "devices": {...}}
  nlohmann::ordered_json to_json() const;
};

// The device list as its in-memory value (keys sorted), the form the view carries.
struct DeviceListValue {
  template <class W>
  static void write(W& sink, const device::DeviceList& devices) { sink.any(devices.to_value()); }
};

}  // namespace kx_types::setup

template <>
struct kx_json::Record<kx_types::setup::SetupSmall> {
  using T = kx_types::setup::SetupSmall;
  static constexpr std::string_view name = "SetupSmall";
  static constexpr auto fields = std::tuple{
      kx_json::field("connections", &T::connections),
      kx_json::field("containers", &T::containers),
      kx_json::field_with<kx_types::setup::DeviceListValue>("devices", &T::devices),
  };
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_types::setup::SetupSmall);
