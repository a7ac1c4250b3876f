#include "kx-core/kx-devices/src/virtual_device/kind.h"

#include <fmt/format.h>

#include "kx-core/kx-devices/src/virtual_device/device.h"

namespace kx_devices::virtual_device {

namespace {

kx_json::Result<std::unique_ptr<kx_types::device::Device>> read(const nlohmann::json& record) {
  if (!record.is_object()) {
    kx_json::ValueSource source(record);
    return std::unexpected(source.invalid_type_here("struct VirtualDevice"));
  }
  auto device = kx_json::from_value<VirtualDevice>(record);
  if (!device) return std::unexpected(device.error());
  return std::unique_ptr<kx_types::device::Device>(std::make_unique<VirtualDevice>(std::move(*device)));
}

std::optional<std::vector<std::uint8_t>> before_delete(kx_types::device::Device& device) {
  auto* composite = dynamic_cast<VirtualDevice*>(&device);
  if (composite == nullptr) return std::nullopt;
  return child_ids(*composite);
}

}  // namespace

const KindRegistration& registration() {
  static const KindRegistration kind{
      .type = common::device::kinds::Type::VirtualDevice, .read = read, .before_delete = before_delete};
  return kind;
}

}  // namespace kx_devices::virtual_device
