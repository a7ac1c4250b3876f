#include "kx-core/kx-devices/src/valve/pinch/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/valve/pinch/device.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_devices::valve::pinch {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<PinchValve>(record, "PinchValve");
}

std::unique_ptr<Device> create(const AddDeviceMessage& message) {
  return std::make_unique<PinchValve>(PinchValve::make(message.mapping.size, message.interface, message.mapping.kind != 0));
}

}  // namespace

const KindRegistration& registration() {
  static const KindRegistration kind{.type = Traits::type, .read = read, .create = create};
  return kind;
}

}  // namespace kx_devices::valve::pinch
