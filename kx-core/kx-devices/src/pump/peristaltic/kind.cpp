#include "kx-core/kx-devices/src/pump/peristaltic/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_devices::pump::peristaltic {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<Pump>(record, "Pump");
}

// Sub-kind 0 is the stepper-motor board, 1 the mixed-signal MasterFlex pump; any other is
// simulated.
std::unique_ptr<Device> create(const AddDeviceMessage& message) {
  const std::uint8_t variant = message.mapping.kind <= 1 ? static_cast<std::uint8_t>(message.mapping.kind) : 2;
  return std::make_unique<Pump>(Pump::make(message.mapping.size, message.interface, variant));
}

}  // namespace

const KindRegistration& registration() {
  static const KindRegistration kind{.type = Traits::type, .read = read, .create = create};
  return kind;
}

}  // namespace kx_devices::pump::peristaltic
