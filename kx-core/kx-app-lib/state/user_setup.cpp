#include "kx-core/kx-app-lib/state/user_setup.h"

#include <map>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/pid/controller_list.h"

namespace kx_app_lib::state {

namespace {

nlohmann::ordered_json optional_json(const auto& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

// {"<id>": controller}, each controller copied under its own lock, one at a time.
error::Result<nlohmann::ordered_json> controllers_json(const kx_types::pid::PidControllerList& list) {
  std::map<std::uint16_t, kx_types::pid::Controller> controllers;
  for (const auto id : list.ids()) {
    if (auto entry = list.get(id)) controllers.emplace(id, **entry);
  }
  auto written = kx_types::pid::created_message_json(controllers);
  if (!written) return std::unexpected(written.error());
  return std::move((*written)["controllers"]);
}

}  // namespace

error::Result<nlohmann::ordered_json> to_user_setup_json(const AppState& state, UserId user, bool logged_in,
                                                         bool action_queue_error) {
  const auto entry = state.user_state(user);
  const auto& setup = entry.setup;
  auto pid = controllers_json(setup.pid());
  if (!pid) return std::unexpected(pid.error());
  nlohmann::ordered_json devices = setup.devices().to_value();
  nlohmann::ordered_json containers = setup.containers().to_json();
  nlohmann::ordered_json connections = setup.connections().to_json();
  nlohmann::ordered_json recipe = kx_json::to_value(setup.recipe().to_recipe());

  const auto session = entry.session.read();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["setup_loading"] = session->setup_loading.value_or(false);
  out["session_timestamp"] = optional_json(session->session_timestamp);
  out["action_queue_error"] = action_queue_error;
  out["devices"] = std::move(devices);
  out["containers"] = std::move(containers);
  out["connections"] = std::move(connections);
  out["recipe"] = std::move(recipe);
  out["pid"] = std::move(*pid);
  out["logged_in"] = logged_in;
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["sandbox_data"] =
      session->sandbox_data ? kx_json::to_value(*session->sandbox_data) : nlohmann::ordered_json();
  record["session_timestamp"] = optional_json(session->session_timestamp);
  record["setup_loading"] = optional_json(session->setup_loading);
  out["session"] = std::move(record);
  return out;
}

}  // namespace kx_app_lib::state
