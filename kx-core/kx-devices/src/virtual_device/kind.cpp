/*
 * Registers the virtual device kind with the device factory. read rebuilds a device from its
 * stored JSON record and create builds a new one through make. The list then calls after_add to
 * have the device generate its children, and before_delete to learn which child ids to remove with
 * it. children_of_new tells the list how many ids to reserve before generate_nodes runs. Each hook
 * given a device of another type answers nullopt or 0.
 */
#include "kx-core/kx-devices/src/virtual_device/kind.h"

#include "kx-core/kx-devices/src/virtual_device/children.h"
#include "kx-core/kx-devices/src/virtual_device/device.h"

namespace kx_devices::virtual_device {

namespace {

kx_json::Result<std::unique_ptr<kx_types::device::Device>> read(const nlohmann::json& record) {
  // A record that is not a JSON object is rejected with an invalid-type error before any field is
  // read.
  if (!record.is_object()) {
    kx_json::ValueSource source(record);
    return std::unexpected(source.invalid_type_here("struct VirtualDevice"));
  }
  auto device = kx_json::from_value<VirtualDevice>(record);
  // A field error from from_value is passed on unchanged.
  if (!device) return std::unexpected(device.error());
  return std::unique_ptr<kx_types::device::Device>(std::make_unique<VirtualDevice>(std::move(*device)));
}

// The channel count of the mapping is not used: the device has no channels of its own.
std::unique_ptr<kx_types::device::Device> create(const AddDeviceMessage& message) {
  // make picks the config from the mapping's kind, so the device's children depend on the message.
  return std::make_unique<VirtualDevice>(make(message));
}

AddedDevices after_add(kx_types::device::Device& device, const AddDeviceMessage& message) {
  auto* composite = dynamic_cast<VirtualDevice*>(&device);
  // A device of another type brings no children.
  if (composite == nullptr) return std::nullopt;
  return composite->generate_nodes(message);
}

std::optional<std::vector<std::uint8_t>> before_delete(kx_types::device::Device& device) {
  auto* composite = dynamic_cast<VirtualDevice*>(&device);
  // nullopt for a device of another type, so the list removes no extra ids.
  if (composite == nullptr) return std::nullopt;
  return child_ids(*composite);
}

// Known before generate_nodes runs: a device that drives a system will bring all six children.
std::size_t children_of_new(const kx_types::device::Device& device) {
  const auto* composite = dynamic_cast<const VirtualDevice*>(&device);
  // 0 for a None config or another type, matching generate_nodes, which makes no children for
  // None.
  if (composite == nullptr || std::holds_alternative<config::None>(composite->config)) return 0;
  return children.size();
}

}  // namespace

const KindRegistration& registration() {
  // A function-local static, built on the first call; every call returns the same object.
  static const KindRegistration kind{.type = common::device::kinds::Type::VirtualDevice,
                                     .read = read,
                                     .create = create,
                                     .after_add = after_add,
                                     .before_delete = before_delete,
                                     .children = children_of_new};
  return kind;
}

}  // namespace kx_devices::virtual_device
