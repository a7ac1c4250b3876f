#pragma once
// The last step of a kind's action reader: the whole action read with the command type the kind
// chose for its number, wrapped in the kind's action variant.

#include <utility>

#include <nlohmann/json.hpp>

#include "kx-core/kx-devices/src/lib/action.h"

namespace kx_devices {

// `A` is a common::action::Action<Command>, or a kind's own action type derived from one (two
// actions with the same command record, such as Tare and Zero, stay apart that way).
template <class KindAction, class A>
Result<KindAction> read_action(const nlohmann::json& action) {
  auto read = to_action<decltype(A::command)>(action);
  if (!read) return std::unexpected(std::move(read.error()));
  return KindAction{A{std::move(*read)}};
}

}  // namespace kx_devices
