/*
 * Builds the refusals shared by every kind's action reader and reads an action's number. Both
 * refusals wrap the whole action, written as compact JSON text, in the invalid-action error; an
 * unreadable action also appends ", " and the reader's error text.
 */
#include "kx-core/kx-devices/src/lib/action.h"

#include <fmt/format.h>

namespace kx_devices {

namespace {

// How an action shows in its refusal: as compact JSON text.
std::string debug_rendering(const nlohmann::json& action) { return kx_json::compact_text(action); }

}  // namespace

common::error::Error refused_action(const nlohmann::json& action) {
  return common::error::Error{common::action::error::invalid_action(debug_rendering(action))};
}

common::error::Error unreadable_action(const nlohmann::json& action, const kx_json::Error& error) {
  return common::error::Error{
      common::action::error::invalid_action(fmt::format("{}, {}", debug_rendering(action), error.text()))};
}

// Examples: {"action":6} gives 6. A value of -1 or 6.5, a string, a missing key, or an action that
// is not an object each give the refusal. The sign check on signed integers keeps -1 from being
// read as a huge unsigned number.
Result<std::uint64_t> action_code(const nlohmann::json& action) {
  if (action.is_object()) {
    auto found = action.find("action");
    if (found != action.end()) {
      if (found->is_number_unsigned()) return found->get<std::uint64_t>();
      if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
    }
  }
  return std::unexpected(refused_action(action));
}

}  // namespace kx_devices
