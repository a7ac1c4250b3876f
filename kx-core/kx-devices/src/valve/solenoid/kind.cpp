/*
 * Registers the solenoid valve kind so that it can be read from a stored record and also created
 * from an add-device message.
 */
#include "kx-core/kx-devices/src/valve/solenoid/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/valve/solenoid/device.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_devices::valve::solenoid {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<SolenoidValve>(record, "SolenoidValve");
}

std::unique_ptr<Device> create(const AddDeviceMessage& message) {
  // The channel count comes from the mapping size; for example, a mapping of size 4 gives four
  // channels, each at position 0.
  return std::make_unique<SolenoidValve>(SolenoidValve::make(message.mapping.size, message.interface));
}

}  // namespace

const KindRegistration& registration() {
  static const KindRegistration kind{.type = Traits::type, .read = read, .create = create};
  return kind;
}

}  // namespace kx_devices::valve::solenoid
