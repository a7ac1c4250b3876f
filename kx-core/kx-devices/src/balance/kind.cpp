#include "kx-core/kx-devices/src/balance/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/balance/device.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_devices::balance {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<Balance>(record, "Balance");
}

std::unique_ptr<Device> create(const AddDeviceMessage& message) {
  return std::make_unique<Balance>(Balance::make(message.mapping.size, message.interface, message.mapping.kind != 0));
}

}  // namespace

const KindRegistration& registration() {
  static const KindRegistration kind{.type = Traits::type, .read = read, .create = create};
  return kind;
}

}  // namespace kx_devices::balance
