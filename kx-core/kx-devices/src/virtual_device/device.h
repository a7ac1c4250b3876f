#pragma once
// The virtual device: one filtration controller, reached at the virtual device's own id and
// interface, shown to users as six ordinary child devices. The children must sit at the six ids
// right after the virtual device's id, in the order of children.h: the frames it splits off for
// them and the commands it builds from their actions are addressed by that position alone. The
// device list keeps those ids for them (add_device with child_count, hooks.h).
//
// It has no channels of its own and keeps no state from frames; its record is "base", "config"
// and "number_devices".

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kx-core/kx-devices/src/lib/kind_registration.h"
#include "kx-core/kx-devices/src/virtual_device/config.h"
#include "kx-core/kx-types/device/device.h"

namespace kx_devices::virtual_device {

class VirtualDevice final : public kx_types::device::Device {
 public:
  common::device::DeviceBase base_;
  config::Config config;
  std::uint64_t number_devices = 0;  // 0 until generate_nodes made the children

  // The children of a `Tff` device, one entry per child position in order, for the device list
  // to place at id + 1 ... id + 6; a child the factory does not make keeps its position as an
  // empty entry. Sets number_devices. None for `None`, which has no children.
  AddedDevices generate_nodes(const AddDeviceMessage& message);

  // Tff: the action of the child at `device_id` as a controller command (types/kestrix_tff/
  // action). None: refused with the action's JSON text.
  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json& action,
                                                                           std::uint8_t device_id) override;
  // Tff: a controller report split into frames for the children (types/kestrix_tff/split).
  // None: "VirtualDeviceError".
  kx_types::device::Result<kx_types::device::UpdateResponse> update(const common::interface::InterfaceMessage& message) override;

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

// The virtual device the factory makes from an add-device message: named after its kind until
// the list names it, on the message's interface, `Tff` for sub-kind 0 and `None` for any other.
VirtualDevice make(const AddDeviceMessage& message);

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
