/*
 * Applies create, update and delete requests to a PidControllerList, and builds the JSON for its
 * live view and for its created and deleted pushes. Create checks both accessors against the
 * DeviceList and inserts under the lowest free id. It then removes older controllers of the same
 * name and returns copies taken after every entry is done. Each map call takes and releases its
 * own entry lock.
 */
#include "kx-core/kx-types/pid/controller_list.h"

#include <fmt/format.h>

namespace kx_types::pid {

namespace {

common::error::Error custom(std::string text) { return common::error::Error{common::error::Custom{std::move(text)}}; }

// Checks the accessor against its device, holding the device entry only for the check.
common::error::Result<device::accessor::AccessorData> checked(const device::DeviceList& devices,
                                                              const messages::CreateAccessorData& data,
                                                              std::string_view missing) {
  auto guard = devices.get(data.device_id);
  // A missing device entry and an entry without a device give the same error text.
  if (!guard || !(*guard)->device) return std::unexpected(custom(std::string(missing)));
  return device::accessor::new_from_data_and_device(data, *(*guard)->device);
}

}  // namespace

common::error::Result<std::map<std::uint16_t, Controller>> PidControllerList::insert_from_create_message(
    const device::DeviceList& devices, messages::CreatePidControllersMessage message) {
  std::vector<std::uint16_t> created;
  for (auto& entry : message.controllers) {
    auto input = checked(devices, entry.input, "missing input device");
    if (!input) return std::unexpected(input.error());
    auto output = checked(devices, entry.output, "missing output device");
    if (!output) return std::unexpected(output.error());
    controller::Pid pid;
    pid.update_from_create_data(entry.pid);
    // Ids range over 0 to last_controller_id; when none is free the result is absent and the
    // create stops with an error.
    auto id = map_->insert_with(
        [](const auto& entries) { return concurrent::lowest_free_key<std::uint16_t>(entries, 0, last_controller_id); },
        [&](std::uint16_t key) {
          // Without a name the id fills in the default, e.g. key 3 gives pid_controller_3.
          return Controller{entry.name ? *entry.name : fmt::format("pid_controller_{}", key), *input, *output, pid};
        });
    if (!id) return std::unexpected(custom("PID controller list full"));
    // A controller of the same name gives way to the new one.
    const std::string name = entry.name ? *entry.name : fmt::format("pid_controller_{}", *id);
    for (std::uint16_t other : map_->keys()) {
      if (other == *id) continue;
      bool same = false;
      // The read guard ends with this statement, so the remove below never runs while this entry
      // is held.
      if (auto guard = map_->get(other)) same = (*guard)->name == name;
      if (same) map_->remove(other);
    }
    created.push_back(*id);
  }
  // Copies are taken only now, so a controller created earlier in this message and then replaced
  // by a later entry of the same name is left out.
  std::map<std::uint16_t, Controller> result;
  for (std::uint16_t id : created) {
    if (auto guard = map_->get(id)) result.emplace(id, **guard);
  }
  return result;
}

std::map<std::uint16_t, Controller> PidControllerList::update_from_create_message(
    messages::UpdatePidControllersMessage message) {
  std::map<std::uint16_t, Controller> result;
  for (const auto& entry : message.controllers) {
    auto guard = map_->get_mut(entry.id);
    if (!guard) continue;
    (*guard)->pid.update_from_create_data(entry.pid);
    // An id given twice is applied twice and reported with its final state.
    result.insert_or_assign(entry.id, **guard);
  }
  return result;
}

std::optional<std::vector<std::uint16_t>> PidControllerList::remove_from_delete_message(
    messages::DeleteControllersMessage message) {
  if (message.all) {
    // Reports the ids present when read, then empties the map.
    std::vector<std::uint16_t> ids = map_->keys();
    map_->clear();
    return ids;
  }
  // Neither all nor ids: nothing is removed, and the deleted push carries null.
  if (!message.ids) return std::nullopt;
  std::vector<std::uint16_t> removed;
  for (std::uint16_t id : *message.ids) {
    // Only ids that were present are reported; an id listed twice is reported once.
    if (map_->remove(id)) removed.push_back(id);
  }
  return removed;
}

// Returns the first match in the order keys returns; entries removed in the meantime are skipped.
std::optional<std::uint16_t> PidControllerList::get_by_name(std::string_view name) const {
  for (std::uint16_t id : map_->keys()) {
    auto guard = map_->get(id);
    if (guard && (*guard)->name == name) return id;
  }
  return std::nullopt;
}

void PidControllerList::disable_all() {
  map_->for_each_mut([](std::uint16_t, Controller& controller) { controller.pid.enabled = false; });
}

common::error::Result<nlohmann::ordered_json> PidControllerList::to_live() const {
  std::map<std::uint16_t, controller::CompactPid> live;
  std::optional<common::error::Error> failed;
  map_->for_each([&](std::uint16_t id, const Controller& controller) {
    // After the first failure the remaining entries are skipped and that error is returned.
    if (failed) return;
    auto compact = controller::to_compact(controller.pid);
    if (compact) live.emplace(id, std::move(*compact));
    else failed = compact.error();
  });
  if (failed) return std::unexpected(std::move(*failed));
  return kx_json::to_value(live);
}

common::error::Result<nlohmann::ordered_json> created_message_json(const std::map<std::uint16_t, Controller>& controllers) {
  CreatedPidControllersMessage message;
  for (const auto& [id, controller] : controllers) {
    auto written = to_written(controller);
    if (!written) return std::unexpected(written.error());
    message.controllers.emplace(id, std::move(*written));
  }
  return kx_json::to_value(message);
}

nlohmann::ordered_json deleted_message_json(const std::optional<std::vector<std::uint16_t>>& ids) {
  return kx_json::to_value(DeletedControllersMessage{ids});
}

}  // namespace kx_types::pid

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_types::pid::CreatedPidControllersMessage);
KX_JSON_COMPILE_HERE(kx_types::pid::DeletedControllersMessage);
