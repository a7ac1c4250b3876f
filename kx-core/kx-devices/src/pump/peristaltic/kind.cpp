/*
 * Registers the peristaltic pump kind by its type and a reader that builds a Pump from a JSON
 * record through read_channelled.
 */
#include "kx-core/kx-devices/src/pump/peristaltic/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"

namespace kx_devices::pump::peristaltic {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<Pump>(record, "Pump");
}

}  // namespace

const KindRegistration& registration() {
  // This function-local static is built on the first call, and every caller gets the same
  // registration.
  static const KindRegistration kind{.type = Traits::type, .read = read};
  return kind;
}

}  // namespace kx_devices::pump::peristaltic
