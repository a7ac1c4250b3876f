#include "kx-core/kx-types/device/temp_device.h"

namespace kx_types::device {

void TempDevice::write_fields(kx_json::TextSink& sink) const { kx_json::write_record_fields(sink, *this); }
void TempDevice::write_fields(kx_json::ValueSink& sink) const { kx_json::write_record_fields(sink, *this); }

kx_json::Status register_temp_device(DeviceRegistry& registry) {
  return registry.add(TempDevice::registered_name, kx_json::reader_of<TempDevice, Device>());
}

}  // namespace kx_types::device

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_types::device::TempDevice);
