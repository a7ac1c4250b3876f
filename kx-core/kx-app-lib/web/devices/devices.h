#pragma once
// The device records of the setup editor's routes: adding a simulated device, and reading and
// setting a device's simulation parameters.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/device/device.h"
#include "kx-core/kx-types/sim/sim_param.h"

namespace kx_app_lib::web::devices {

struct AddDeviceRequestPayload {
  std::string type;  // the device kind name, "peristaltic_pump" say
  friend bool operator==(const AddDeviceRequestPayload&, const AddDeviceRequestPayload&) = default;
};

// Query of the parameter read: "?device_id=N".
struct GetSimParamsPayload {
  std::uint8_t device_id = 0;
  friend bool operator==(const GetSimParamsPayload&, const GetSimParamsPayload&) = default;
};

struct UpdateSimParamsPayload {
  std::uint8_t device_id = 0;
  std::vector<kx_types::device::SimParam> params;
  friend bool operator==(const UpdateSimParamsPayload&, const UpdateSimParamsPayload&) = default;
};

// The parameters as the device model gives them; null for no device or none.
struct GetSimParamsResponsePayload {
  nlohmann::json params;
};

// Device id (decimal text) to the device object, each borrowed from the device list while the
// answer is written (the caller holds the entries' read guards); a null pointer is written null.
struct AddDeviceResponsePayload {
  std::vector<std::pair<std::uint8_t, const kx_types::device::DeviceObj*>> devices;
};

}  // namespace kx_app_lib::web::devices

template <>
struct kx_json::Record<kx_app_lib::web::devices::AddDeviceRequestPayload> {
  using T = kx_app_lib::web::devices::AddDeviceRequestPayload;
  static constexpr std::string_view name = "AddDeviceRequestPayload";
  static constexpr auto fields = std::tuple{kx_json::field("type", &T::type)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::devices::AddDeviceRequestPayload);

template <>
struct kx_json::Record<kx_app_lib::web::devices::GetSimParamsPayload> {
  using T = kx_app_lib::web::devices::GetSimParamsPayload;
  static constexpr std::string_view name = "GetSimParamsPayload";
  static constexpr auto fields = std::tuple{kx_json::field("device_id", &T::device_id)};
};

template <>
struct kx_json::Record<kx_app_lib::web::devices::UpdateSimParamsPayload> {
  using T = kx_app_lib::web::devices::UpdateSimParamsPayload;
  static constexpr std::string_view name = "UpdateSimParamsPayload";
  static constexpr auto fields =
      std::tuple{kx_json::field("device_id", &T::device_id), kx_json::field("params", &T::params)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::devices::UpdateSimParamsPayload);

template <>
struct kx_json::Record<kx_app_lib::web::devices::GetSimParamsResponsePayload> {
  using T = kx_app_lib::web::devices::GetSimParamsResponsePayload;
  static constexpr std::string_view name = "GetSimParamsResponsePayload";
  static constexpr auto fields = std::tuple{kx_json::field("params", &T::params)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::devices::GetSimParamsResponsePayload);

template <>
struct kx_json::Codec<kx_app_lib::web::devices::AddDeviceResponsePayload> {
  template <class W>
  static void write(W& sink, const kx_app_lib::web::devices::AddDeviceResponsePayload& value) {
    sink.begin_object();
    for (const auto& [id, device] : value.devices) {
      sink.key(std::to_string(id));
      if (device) kx_json::Codec<kx_types::device::DeviceObj>::write(sink, *device);
      else sink.null();
    }
    sink.end_object();
  }
};
