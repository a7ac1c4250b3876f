/*
 * Registers the temperature probe kind once: the static registration pairs its type with a reader
 * that builds a TemperatureProbe from a stored record.
 */
#include "kx-core/kx-devices/src/temperature/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/temperature/device.h"

namespace kx_devices::temperature {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<TemperatureProbe>(record, "TemperatureProbe");
}

}  // namespace

const KindRegistration& registration() {
  static const KindRegistration kind{.type = Traits::type, .read = read};
  return kind;
}

}  // namespace kx_devices::temperature
