/*
 * Registers the syringe pump kind by pairing its device type with a reader that builds a Pump from
 * a JSON record, labelled "Pump".
 */
#include "kx-core/kx-devices/src/pump/syringe/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/pump/syringe/device.h"

namespace kx_devices::pump::syringe {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<Pump>(record, "Pump");
}

}  // namespace

const KindRegistration& registration() {
  static const KindRegistration kind{.type = Traits::type, .read = read};
  return kind;
}

}  // namespace kx_devices::pump::syringe
