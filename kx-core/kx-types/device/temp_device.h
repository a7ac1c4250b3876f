/*
 * Declares a minimal device kind used as a placeholder. It has no channels, kind -1 and a single
 * byte of live data. It is written and read under the registry name "unknown", with the fields
 * random_id, base and live.
 */
#pragma once
// The placeholder for a device that announced itself on a bus before its model is known.

#include <cstdint>
#include <vector>

#include "kx-core/common/device/base_json.h"
#include "kx-core/kx-types/device/device.h"

namespace kx_types::device {

class TempDevice final : public Device {
 public:
  static constexpr std::string_view registered_name = "unknown";

  std::vector<std::uint8_t> random_id;
  DeviceBase base_;
  std::uint8_t live = 0;

  // The live byte is the whole live form, a JSON number rather than a per-channel list.
  nlohmann::ordered_json into_live() const override { return live; }
  const DeviceBase& base() const override { return base_; }
  DeviceBase& base_mut() override { return base_; }
  std::int16_t kind() const override { return -1; }
  // Zero channels, so nothing per channel applies to it.
  std::size_t size() const override { return 0; }
  std::string_view registry_name() const override { return registered_name; }
  void write_fields(kx_json::TextSink& sink) const override;
  void write_fields(kx_json::ValueSink& sink) const override;
};

// Registers the placeholder under "unknown".
kx_json::Status register_temp_device(DeviceRegistry& registry);

}  // namespace kx_types::device

template <>
struct kx_json::Record<kx_types::device::TempDevice> {
  using T = kx_types::device::TempDevice;
  static constexpr std::string_view name = "TempDevice";
  static constexpr auto fields = std::tuple{
      kx_json::field("random_id", &T::random_id),
      kx_json::field("base", &T::base_),
      kx_json::field("live", &T::live),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::device::TempDevice);
