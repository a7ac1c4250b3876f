/*
 * Registers the optical-density kind by pairing its device type with a reader that builds the
 * probe from a JSON record.
 */
#include "kx-core/kx-devices/src/optical_density/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/optical_density/device.h"

namespace kx_devices::optical_density {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<OpticalDensityProbe>(record, "OpticalDensityProbe");
}

}  // namespace

const KindRegistration& registration() {
  // As a function-local static, the registration is built on the first call, and every caller gets
  // the same object.
  static const KindRegistration kind{.type = Traits::type, .read = read};
  return kind;
}

}  // namespace kx_devices::optical_density
