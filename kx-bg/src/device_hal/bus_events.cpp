#include "kx-bg/src/device_hal/bus_events.h"

#include <limits>
#include <utility>

#include "kx-bg/src/device_hal/debug.h"
#include "kx-bg/src/device_hal/task.h"
#include "kx-bg/src/log/log.h"
#include "kx-core/kx-app-lib/handlers/devices.h"
#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/lib/hooks.h"
#include "kx-core/kx-events/response/messages.h"

namespace kx_bg::device_hal {

namespace {


// The time stamp of a stored member: an integer that fits a signed 64-bit number.
std::optional<std::int64_t> time_stamp_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

void add_device(kx_types::device::DeviceList devices, kx_types::device::DeviceObj device,
                const messages::AddDeviceMessage& message) {
  const kx_types::device::DeviceAddition addition{message.user_id, message.device_id, message.name,
                                                  message.virtual_device_id};
  // A device with children needs their ids free right after its own; the list keeps them.
  const std::size_t children = kx_devices::child_count(*device.device);
  auto id = devices.add_device(addition, std::move(device), children);
  if (!id) {
    log::error(log::target::device_hal, "DeviceHal: error adding new device of type {}: {}",
               debug_string(message.mapping), common::error::debug_string(id.error()));
    return;
  }
  devices.after_add_device(*id, kx_devices::after_add_hook(message));
}

void delete_device(kx_types::device::DeviceList devices, std::uint8_t device_id) {
  devices.before_delete_device(device_id, kx_devices::before_delete_hook());
  devices.delete_device(device_id);
}

void store_device_values(const kx_param::StoredDeviceParamsList& store,
                         const messages::DeviceRecordableUpdatedMessage& message) {
  for (const auto& [key, entry] : message.data) {
    (void)key;  // the models key the entry by the device id; the message's own id decides
    if (!entry.is_object()) {
      log::error(log::target::device_hal, "Unrecognized DeviceRecordableUpdated message: {}", debug_string(message));
      continue;
    }
    auto guard = store.write();
    auto& names = (*guard)[message.device_id];
    for (const auto& [name, value] : entry.items()) {
      auto& series = names[name];
      if (!value.is_array() || value.size() < 2) continue;
      auto stamp = time_stamp_of(value[0]);
      if (!stamp) continue;
      series[*stamp] = value[1];
    }
  }
}

void store_user_values(const kx_param::StoredParamsList& store, const std::vector<kx_param::Param>& params,
                       std::int64_t now_millis) {
  auto guard = store.write();
  for (const auto& param : params) {
    auto found = guard->find(param.name);
    if (found == guard->end()) found = guard->emplace(param.name, kx_param::TimeSeries{}).first;
    found->second[param.timestamp.value_or(now_millis)] = param.value;
  }
}

void remove_missing_lab_device(const kx_app_lib::state::AppState& state, std::uint8_t device_id) {
  delete_device(state.get_device_list(common::types::user::UserId::lab()), device_id);
  // Whatever the push gives back is of no use here: the device is gone either way.
  (void)kx_app_lib::handlers::devices::handle_missing_lab_device(device_id, state);
}

void on_add_device(const Context& context, const messages::AddDeviceMessage& message) {
  auto built = kx_devices::create_device(message);
  if (!built) {
    log::error(log::target::device_hal, "DeviceHal: unrecognized device type {}", debug_string(message.mapping));
    return;
  }
  auto devices = context.state.get_device_list(message.user_id);
  post_task(context.executor, "DeviceHal add device",
            [devices = std::move(devices), device = std::make_shared<kx_types::device::DeviceObj>(std::move(*built)),
             message]() mutable { add_device(std::move(devices), std::move(*device), message); });
}

void on_delete_device(const Context& context, const messages::DeleteDeviceMessage& message) {
  auto devices = context.state.get_device_list(message.user_id);
  post_task(context.executor, "DeviceHal delete device",
            [devices = std::move(devices), id = message.device_id]() mutable { delete_device(std::move(devices), id); });
}

void on_device_recordable_updated(const Context& context, const messages::DeviceRecordableUpdatedMessage& message) {
  // Stored here rather than in a task: every device sends one of these per tick, the store is a
  // few map inserts under a lock nobody holds for long, and a task would copy the whole message
  // and cost a pass of the loop each.
  try {
    store_device_values(context.state.get_stored_device_params(message.user_id), message);
  } catch (...) {
    runtime::detail::log_task_exception("DeviceHal store device values", std::current_exception());
  }
}

void on_user_recordable_updated(const Context& context, const messages::UserRecordableUpdatedMessage& message) {
  auto store = context.state.get_stored_user_params(message.user_id);
  post_task(context.executor, "DeviceHal store user values",
            [store = std::move(store), params = message.data, clock = context.clock] {
              store_user_values(store, params, kx_util::time::utc_millis(clock->utc_now()));
            });
}

void on_estop(const Context& context, const messages::EstopMessage& message) {
  (void)context.state.disable_pid_controllers(message.user_id);
  auto devices = context.state.get_device_list(message.user_id);
  post_task(context.executor, "DeviceHal estop", [devices = std::move(devices)]() mutable { devices.estop(); });
}

void on_missing_device(const Context& context, std::uint8_t device_id) {
  post_task(context.executor, "DeviceHal missing device",
            [state = context.state, device_id] { remove_missing_lab_device(state, device_id); });
}

}  // namespace kx_bg::device_hal
