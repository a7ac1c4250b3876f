/*
 * Registers the pressure transducer kind: its device type with a reader that builds a
 * PressureTransducer from a stored JSON record under the name "PressureTransducer".
 */
#include "kx-core/kx-devices/src/pressure/transducer/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/pressure/transducer/device.h"

namespace kx_devices::pressure::transducer {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<PressureTransducer>(record, "PressureTransducer");
}

}  // namespace

const KindRegistration& registration() {
  static const KindRegistration kind{.type = Traits::type, .read = read};
  return kind;
}

}  // namespace kx_devices::pressure::transducer
