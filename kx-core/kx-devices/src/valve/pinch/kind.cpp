/*
 * Registers the pinch valve kind so that a stored device record can be read back into a
 * PinchValve.
 */
#include "kx-core/kx-devices/src/valve/pinch/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/valve/pinch/device.h"

namespace kx_devices::valve::pinch {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<PinchValve>(record, "PinchValve");
}

}  // namespace

const KindRegistration& registration() {
  // The registration gives only `read` and no `create`, unlike the solenoid valve's; the
  // function-local static is built on first call and the same object is returned every time.
  static const KindRegistration kind{.type = Traits::type, .read = read};
  return kind;
}

}  // namespace kx_devices::valve::pinch
