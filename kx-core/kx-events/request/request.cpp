/*
 * Converts between each Request and its wire name through one table in which position i names enum
 * value i. The table and the enum must therefore list the same names in the same alphabetical
 * order. to_text indexes the table directly, and request_from_text scans it and casts the matching
 * position back to the enum.
 */
#include "kx-core/kx-events/request/request.h"

#include <string>

#include "kx-core/kx-events/error/error.h"

namespace kx_events::request {
namespace {

// A new request needs its name inserted here at the enum's position, and request_count raised; an
// entry out of place would make every later value print and parse as its neighbour.
constexpr std::array<std::string_view, request_count> kNames{
    "add_device",
    "clear_device_recordables",
    "clear_setup",
    "clear_user_recordables",
    "connect",
    "create_connections",
    "create_containers",
    "create_insert",
    "create_pid_controllers",
    "delete_connection",
    "delete_connections",
    "delete_containers",
    "delete_devices",
    "delete_inserts",
    "delete_pid_controllers",
    "device_action",
    "disconnect",
    "do_recipe_input",
    "do_recipe_prompt",
    "estop_recipe",
    "get_connections",
    "get_device",
    "get_device_live",
    "get_devices_inserts",
    "get_recipe_input",
    "get_recipe_input_value",
    "get_recipe_is_active",
    "get_recipe_prompt",
    "get_recipe_status",
    "get_recipe_stdout",
    "get_setup",
    "get_setup_is_loading",
    "get_stored_user_params",
    "join",
    "kill_recipe",
    "leave",
    "list_rooms",
    "missing_lab_device",
    "none",
    "pause_recipe",
    "refresh_devices",
    "refresh_setup",
    "register_process",
    "reset_action_queue",
    "run_recipe",
    "set_recipe_input",
    "set_recipe_prompt",
    "update_connections",
    "update_containers",
    "update_insert",
    "update_pid_controllers",
    "update_process",
    "update_sandbox_data",
    "update_user_params",
    "update_user_recordables",
};

}  // namespace

// An out-of-range value, such as one cast from 200, yields "none" instead of reading past the
// table.
std::string_view to_text(Request request) {
  const auto index = static_cast<std::size_t>(request);
  return index < kNames.size() ? kNames[index] : std::string_view{"none"};
}

// Scans all 55 names in order, so "join" matches at position 33 and gives Request::Join; "none" is
// itself a listed name and gives Request::None.
std::expected<Request, error::Error> request_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == text) return static_cast<Request>(i);
  }
  return std::unexpected(error::Error{error::InvalidAction{std::string(text)}});
}

}  // namespace kx_events::request
