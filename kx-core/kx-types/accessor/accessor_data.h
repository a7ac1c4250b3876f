#pragma once
// The address of one device value as a PID controller keeps it, and the device action that a
// controller output becomes.

#include <cstddef>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "kx-core/common/error/error.h"
#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/accessor/accessor.h"

namespace kx_types::device {
class Device;
class DeviceList;
}  // namespace kx_types::device

namespace kx_types::pid::messages {

// A controller's accessor request, before it is checked against the device.
struct CreateAccessorData {
  std::uint8_t kind = 0;
  std::uint8_t units = 0;
  std::uint8_t device_id = 0;
  std::uint64_t index = 0;

  friend bool operator==(const CreateAccessorData&, const CreateAccessorData&) = default;
};

}  // namespace kx_types::pid::messages

namespace kx_types::device::accessor {

struct AccessorData {
  std::uint8_t kind = 0;         // the accessor code
  std::uint8_t units = 0;
  std::uint8_t device_id = 0;
  std::int16_t device_type = 0;  // the device's kind code when the accessor was made
  std::uint64_t device_size = 0;
  std::uint64_t index = 0;

  friend bool operator==(const AccessorData&, const AccessorData&) = default;
};

// The request checked against the device: the channel must exist.
common::error::Result<AccessorData> new_from_data_and_device(const pid::messages::CreateAccessorData& data,
                                                             const Device& device);

// The code must be known and its units in range.
common::error::Result<Accessor> to_accessor(const AccessorData& data);

// The device action that drives the output device to `output`, or nothing to send. For a
// peristaltic pump whose output changes sign it reads the pump's status through `devices`
// (read guard), so the caller must hold no write guard of that device.
std::optional<nlohmann::json> to_action(const AccessorData& data, double output, std::optional<double> previous,
                                        const DeviceList& devices);

}  // namespace kx_types::device::accessor

// The kind code is written as its 16-bit two's-complement value (-1 as 65535).
struct AccessorDeviceType {
  template <class S>
  static kx_json::Status read(S& source, std::int16_t& out) {
    auto value = kx_json::read_integer<std::uint16_t>(source);
    if (!value) return std::unexpected(value.error());
    out = static_cast<std::int16_t>(*value);
    return {};
  }
  template <class W>
  static void write(W& sink, std::int16_t value) { sink.unsigned_integer(static_cast<std::uint16_t>(value)); }
};

template <>
struct kx_json::Record<kx_types::device::accessor::AccessorData> {
  using T = kx_types::device::accessor::AccessorData;
  static constexpr std::string_view name = "AccessorData";
  static constexpr auto fields = std::tuple{
      kx_json::field("kind", &T::kind),
      kx_json::field("units", &T::units),
      kx_json::field("device_id", &T::device_id),
      kx_json::field_with<AccessorDeviceType>("device_type", &T::device_type),
      kx_json::field("device_size", &T::device_size),
      kx_json::field("index", &T::index),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::device::accessor::AccessorData);

template <>
struct kx_json::Record<kx_types::pid::messages::CreateAccessorData> {
  using T = kx_types::pid::messages::CreateAccessorData;
  static constexpr std::string_view name = "CreateAccessorData";
  static constexpr auto fields = std::tuple{
      kx_json::field("kind", &T::kind),
      kx_json::field("units", &T::units),
      kx_json::field("device_id", &T::device_id),
      kx_json::field("index", &T::index),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::pid::messages::CreateAccessorData);
