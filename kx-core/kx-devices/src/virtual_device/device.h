#pragma once
// The virtual device: a composite device (the filtration system) made of child devices, which
// hold the `number_devices` ids right after its own. It has no channels of its own; its record
// is "base", "config" and "number_devices". What it does with its children's actions and frames
// comes with its model.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kx-core/kx-devices/src/virtual_device/config.h"
#include "kx-core/kx-types/device/device.h"

namespace kx_devices::virtual_device {

class VirtualDevice final : public kx_types::device::Device {
 public:
  common::device::DeviceBase base_;
  config::Config config;
  std::uint64_t number_devices = 0;

  // Null: a virtual device has no live values of its own.
  nlohmann::ordered_json into_live() const override { return nullptr; }
  const common::device::DeviceBase& base() const override { return base_; }
  common::device::DeviceBase& base_mut() override { return base_; }
  std::string default_name(std::uint8_t id) const override;
  std::int16_t kind() const override;
  std::size_t size() const override { return 0; }
  std::string_view registry_name() const override;
  void write_fields(kx_json::TextSink& sink) const override;
  void write_fields(kx_json::ValueSink& sink) const override;
  std::string debug_text() const override;
};

// The ids of its children: the `number_devices` ids after its own, counted in 8 bits; none when
// that run wraps past 255 (the children cannot be there).
std::vector<std::uint8_t> child_ids(const VirtualDevice& device);

}  // namespace kx_devices::virtual_device

template <>
struct kx_json::Record<kx_devices::virtual_device::VirtualDevice> {
  using R = kx_devices::virtual_device::VirtualDevice;
  static constexpr std::string_view name = "VirtualDevice";
  static constexpr auto fields = std::tuple{kx_json::field("base", &R::base_), kx_json::field("config", &R::config),
                                            kx_json::field("number_devices", &R::number_devices)};
};
KX_JSON_COMPILED_ONCE(kx_devices::virtual_device::VirtualDevice);
