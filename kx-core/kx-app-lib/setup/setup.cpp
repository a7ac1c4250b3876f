/*
 * Each operation on one user's setup forwards to lists of the shared core record. Adding a device
 * combines the device factory, the device list and the factory's after-add hook.
 */
#include "kx-core/kx-app-lib/setup/setup.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "kx-core/common/device/error.h"
#include "kx-core/kx-containers/containers.h"
#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/lib/hooks.h"

namespace kx_app_lib::setup {

common::error::Result<std::uint8_t> Setup::add_device(AddDeviceMessage message) const {
  auto device = kx_devices::create_device(message);
  // The factory returns nothing for an unknown kind, and that is reported before any id is taken.
  if (!device) return std::unexpected(common::device::error::Error{common::device::error::InvalidType{}});
  const kx_types::device::DeviceAddition addition{message.user_id, message.device_id, message.name,
                                                  message.virtual_device_id};
  // A virtual device's children take the ids right after it; the list keeps them free.
  const std::size_t children = kx_devices::child_count(*device->device);
  auto id = core_->devices.add_device(addition, std::move(*device), children);
  if (!id) return std::unexpected(id.error());
  // The hook runs as a separate step, so the device is already listed, and visible to other
  // threads, before its dependents arrive.
  core_->devices.after_add_device(*id, kx_devices::after_add_hook(message));
  return *id;
}

common::error::Result<std::uint8_t> Setup::add_sim_device(std::string_view type_name,
                                                          common::types::user::UserId user,
                                                          bool default_record) const {
  AddDeviceMessage message;
  message.user_id = user;
  message.mapping = common::device::make_mapping(type_name, 1, 0);
  message.interface = common::interface::Interface::Sim;
  message.defaults.record = default_record;
  // Goes through add_device, so the same factory check, id choice and hook apply.
  return add_device(std::move(message));
}

std::expected<std::uint64_t, kx_types::container::error::Error> Setup::add_container(
    std::string_view kind, std::optional<std::uint64_t> id, const std::optional<std::string>& name) const {
  auto container = kx_containers::create_container(kind);
  // Checked before the list is touched, so an unknown kind leaves the containers unchanged.
  if (!container) return std::unexpected(kx_types::container::error::Error::InvalidContainerType);
  return core_->containers.add_container(id, name, std::move(*container));
}

std::expected<void, kx_types::connection::error::Error> Setup::add_connection(const nlohmann::json& record) const {
  return core_->connections.generate_connection(record);
}

void Setup::reset_recipe() const {
  core_->recipe.reset();
  core_->user_params.clear();
  core_->devices.clear_cached_state();
}

void Setup::clear_stored_user_params(bool all, const std::optional<std::vector<std::string>>& keys) const {
  // When `all` is set, any given keys are ignored.
  if (all) {
    core_->stored_user_params.clear();
  } else if (keys) {
    for (const auto& key : *keys) core_->stored_user_params.clear_by_key(key);
  }
}

void Setup::clear() const {
  // Lists are emptied one at a time in this order, so a reader between steps can see the
  // connections gone while the devices remain.
  core_->connections.clear();
  core_->containers.clear();
  core_->devices.clear();
  core_->user_params.clear();
  core_->stored_user_params.clear();
  core_->stored_device_params.clear();
}

}  // namespace kx_app_lib::setup
