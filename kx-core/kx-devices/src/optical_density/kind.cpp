#include "kx-core/kx-devices/src/optical_density/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/optical_density/device.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_devices::optical_density {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<OpticalDensityProbe>(record, "OpticalDensityProbe");
}

std::unique_ptr<Device> create(const AddDeviceMessage& message) {
  return std::make_unique<OpticalDensityProbe>(OpticalDensityProbe::make(message.mapping.size, message.interface, message.mapping.kind != 0));
}

}  // namespace

const KindRegistration& registration() {
  static const KindRegistration kind{.type = Traits::type, .read = read, .create = create};
  return kind;
}

}  // namespace kx_devices::optical_density
