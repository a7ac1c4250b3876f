#pragma once
// One user's live setup as the application state hands it out: a shared handle to the core
// setup record, whose lists each do their own locking. An operation that touches several lists
// (add_device with its hook, reset_recipe, clear) takes their locks one after another, never two
// at once, so another thread may see the state between two steps.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/common/error/error.h"
#include "kx-core/common/types/user.h"
#include "kx-core/kx-events/events/messages.h"
#include "kx-core/kx-types/connection/connection.h"
#include "kx-core/kx-types/container/error.h"
#include "kx-core/kx-types/setup/setup.h"

namespace kx_app_lib::setup {

using kx_events::events::messages::AddDeviceMessage;

class Setup {
 public:
  // Fresh lists, the recipe in its initial state.
  Setup() : core_(std::make_shared<kx_types::setup::Setup>()) {}

  // Builds the device with the device factory, adds it under the message's id (replacing what
  // held it) or the lowest free one, and lets the new device bring its dependents. "Invalid
  // Type" when the factory makes no such device; "Addition Error" when no id is free.
  common::error::Result<std::uint8_t> add_device(AddDeviceMessage message) const;
  // A simulated device of the named kind, one channel, under the lowest free id.
  common::error::Result<std::uint8_t> add_sim_device(std::string_view type_name, common::types::user::UserId user,
                                                     bool default_record) const;
  // "Invalid Container Type" when the kind makes no container; nothing is added then.
  std::expected<std::uint64_t, kx_types::container::error::Error> add_container(
      std::string_view kind, std::optional<std::uint64_t> id, const std::optional<std::string>& name) const;
  // A stored connection record, inserted under its own id.
  std::expected<void, kx_types::connection::error::Error> add_connection(const nlohmann::json& record) const;

  kx_types::connection::ConnectionList connections() const { return core_->connections; }
  kx_types::container::ContainerList containers() const { return core_->containers; }
  kx_types::device::DeviceList devices() const { return core_->devices; }
  kx_types::recipe::UserRecipe recipe() const { return core_->recipe; }
  kx_param::ParamsList user_params() const { return core_->user_params; }
  kx_param::StoredParamsList stored_user_params() const { return core_->stored_user_params; }
  kx_param::StoredDeviceParamsList stored_device_params() const { return core_->stored_device_params; }
  kx_types::pid::PidControllerList pid() const { return core_->pid; }
  const kx_types::setup::Setup& core() const { return *core_; }

  // Resets the recipe, clears the user parameters, drops the devices' cached resume state.
  void reset_recipe() const;
  // `all`: every stored user parameter; otherwise the given keys in order; otherwise nothing.
  void clear_stored_user_params(bool all, const std::optional<std::vector<std::string>>& keys) const;
  // Empties connections, containers, devices, user parameters and both stored parameter lists;
  // the recipe and the PID controllers stay.
  void clear() const;

  kx_types::setup::SetupSmall small() const { return kx_types::setup::SetupSmall::from(*core_); }

  friend bool operator==(const Setup& a, const Setup& b) { return a.core_ == b.core_; }

 private:
  std::shared_ptr<kx_types::setup::Setup> core_;
};

}  // namespace kx_app_lib::setup
