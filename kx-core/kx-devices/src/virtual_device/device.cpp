#include "kx-core/kx-devices/src/virtual_device/device.h"

#include <fmt/format.h>

#include "kx-core/common/device/base_json.h"
#include "kx-core/kx-devices/src/lib/channelled.h"

namespace kx_devices::virtual_device {

std::string VirtualDevice::default_name(std::uint8_t id) const { return kind_default_name(base_.type.view(), id); }

std::int16_t VirtualDevice::kind() const { return common::device::kinds::code_of(common::device::kinds::Type::VirtualDevice); }

std::string_view VirtualDevice::registry_name() const {
  return common::device::kinds::as_str(common::device::kinds::Type::VirtualDevice);
}

void VirtualDevice::write_fields(kx_json::TextSink& sink) const { kx_json::write_record_fields(sink, *this); }

void VirtualDevice::write_fields(kx_json::ValueSink& sink) const { kx_json::write_record_fields(sink, *this); }

std::string VirtualDevice::debug_text() const {
  return fmt::format("VirtualDevice {{ base: {}, config: {}, number_devices: {} }}", common::device::debug_string(base_),
                     kx_json::to_text(config), number_devices);
}

std::vector<std::uint8_t> child_ids(const VirtualDevice& device) {
  const auto own = device.base_.device_id;
  // start = id + 1 and end = id + n + 1, both in 8 bits: a run that wraps has end <= start.
  const auto start = static_cast<std::uint8_t>(own + 1);
  const auto end = static_cast<std::uint8_t>(own + static_cast<std::uint8_t>(device.number_devices) + 1);
  std::vector<std::uint8_t> ids;
  for (unsigned id = start; id < end; ++id) ids.push_back(static_cast<std::uint8_t>(id));
  return ids;
}

}  // namespace kx_devices::virtual_device

// The readers and writers of the records declared in the headers, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_devices::virtual_device::types::kestrix_tff::Config);
KX_JSON_COMPILE_HERE(kx_devices::virtual_device::config::Config);
KX_JSON_COMPILE_HERE(kx_devices::virtual_device::VirtualDevice);
