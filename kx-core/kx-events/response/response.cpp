/*
 * Uses the same table scheme as Request for the 24 response kinds: position i of kNames names enum
 * value i, to_text indexes it, and response_from_text scans it. all_responses hands out one array
 * of every kind, built at compile time.
 */
#include "kx-core/kx-events/response/response.h"

#include <string>

#include "kx-core/kx-events/error/error.h"

namespace kx_events::response {
namespace {

// Alphabetical order matching the enum. For example, position 8 is "error" for Response::Error, so
// entries must be inserted at the enum's position.
constexpr std::array<std::string_view, response_count> kNames{
    "cleared_user_recordables", "created_connections", "created_pid_controllers",
    "deleted_connections",      "deleted_containers",  "deleted_devices",
    "deleted_pid_controllers",  "device_recordable_updated", "error",
    "get_device",               "get_device_live",     "get_recipe_input",
    "get_recipe_input_value",   "get_recipe_prompt",   "get_setup",
    "joined",                   "missing_lab_device",  "recipe_status",
    "recordables_updated",      "registered_user",     "setup_refreshed",
    "updated_containers",       "updated_pid_controllers", "updated_user_params",
};

// Fills all[i] with Response(i) for i from 0 to 23, so the array lists every kind in declaration
// order.
constexpr std::array<Response, response_count> make_all() {
  std::array<Response, response_count> all{};
  for (std::size_t i = 0; i < response_count; ++i) all[i] = static_cast<Response>(i);
  return all;
}

constexpr auto kAll = make_all();

}  // namespace

const std::array<Response, response_count>& all_responses() { return kAll; }

// An out-of-range value yields "error" instead of reading past the table.
std::string_view to_text(Response response) {
  const auto index = static_cast<std::size_t>(response);
  return index < kNames.size() ? kNames[index] : std::string_view{"error"};
}

// An unknown name gives InvalidResponse carrying the text, so the caller can report what was sent.
std::expected<Response, error::Error> response_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == text) return static_cast<Response>(i);
  }
  return std::unexpected(error::Error{error::InvalidResponse{std::string(text)}});
}

}  // namespace kx_events::response
