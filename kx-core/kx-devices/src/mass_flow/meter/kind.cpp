#include "kx-core/kx-devices/src/mass_flow/meter/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/mass_flow/meter/device.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_devices::mass_flow::meter {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<MassFlowMeter>(record, "MassFlowMeter");
}

std::unique_ptr<Device> create(const AddDeviceMessage& message) {
  return std::make_unique<MassFlowMeter>(MassFlowMeter::make(message.mapping.size, message.interface));
}

}  // namespace

const KindRegistration& registration() {
  static const KindRegistration kind{.type = Traits::type, .read = read, .create = create};
  return kind;
}

}  // namespace kx_devices::mass_flow::meter
