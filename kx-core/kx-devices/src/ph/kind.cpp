#include "kx-core/kx-devices/src/ph/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/ph/device.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_devices::ph {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<PhProbe>(record, "PhProbe");
}

std::unique_ptr<Device> create(const AddDeviceMessage& message) {
  return std::make_unique<PhProbe>(
      PhProbe::make(message.mapping.size, message.interface, message.mapping.kind != 0));
}

}  // namespace

const KindRegistration& registration() {
  static const KindRegistration kind{.type = Traits::type, .read = read, .create = create};
  return kind;
}

}  // namespace kx_devices::ph
