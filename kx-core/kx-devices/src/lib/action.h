#pragma once
// Reading a device action, shared by every kind's action reader:
//   1. action_code: the "action" number, or the refusal that shows the whole action;
//   2. the kind chooses the command type for that number (and its present configuration);
//   3. to_action: the whole action read as common::action::Action with that command type.
// Failures are the invalid-action error of the common error type, displayed "Invalid Action: "
// and the quoted text.

#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/action.h"
#include "kx-core/common/error/error.h"
#include "kx-core/kx-json/error.h"
#include "kx-core/kx-json/json.h"

namespace kx_devices {

template <class T>
using Result = common::error::Result<T>;

// The refusal of an action a kind does not take: the action's debug rendering alone.
common::error::Error refused_action(const nlohmann::json& action);

// The refusal of an action whose record does not read: the action's debug rendering, ", " and
// the reader's error.
common::error::Error unreadable_action(const nlohmann::json& action, const kx_json::Error& error);

// The "action" number when it is a non-negative integer; else the refusal.
Result<std::uint64_t> action_code(const nlohmann::json& action);

// The action read with the command type the kind chose for its number.
template <class Command>
Result<common::action::Action<Command>> to_action(const nlohmann::json& action) {
  auto read = kx_json::from_value<common::action::Action<Command>>(action);
  if (!read) return std::unexpected(unreadable_action(action, read.error()));
  return std::move(*read);
}

}  // namespace kx_devices
