/*
 * Registers the pH probe kind: its device type paired with a reader that builds a PhProbe from a
 * stored JSON record.
 */
#include "kx-core/kx-devices/src/ph/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/ph/device.h"

namespace kx_devices::ph {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<PhProbe>(record, "PhProbe");
}

}  // namespace

const KindRegistration& registration() {
  // Built once, on the first call.
  static const KindRegistration kind{.type = Traits::type, .read = read};
  return kind;
}

}  // namespace kx_devices::ph
