#include "kx-core/kx-devices/src/temperature/kind.h"

#include <spdlog/spdlog.h>

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/temperature/device.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_devices::temperature {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<TemperatureProbe>(record, "TemperatureProbe");
}

// The probe record an add-device message may carry; one that does not read is logged and the
// probe made without it.
std::optional<State> probe_template(const AddDeviceMessage& message) {
  if (!message.json) return std::nullopt;
  auto probe = read_template(*message.json);
  if (!probe) {
    spdlog::error("[kx_devices] {}", probe.error().text());
    return std::nullopt;
  }
  return std::move(*probe);
}

std::unique_ptr<Device> create(const AddDeviceMessage& message) {
  return std::make_unique<TemperatureProbe>(
      TemperatureProbe::make(message.mapping.size, message.interface, probe_template(message)));
}

}  // namespace

kx_json::Result<State> read_template(const nlohmann::json& value) {
  // The registry's reader of the kind, so a template reads exactly as a stored probe would.
  auto device = read(value);
  if (!device) return std::unexpected(std::move(device.error()));
  return std::move(static_cast<TemperatureProbe&>(**device).inner);
}

const KindRegistration& registration() {
  static const KindRegistration kind{.type = Traits::type, .read = read, .create = create};
  return kind;
}

}  // namespace kx_devices::temperature
