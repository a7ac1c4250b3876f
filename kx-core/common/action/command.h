#pragma once

#include <cstddef>
#include <utility>

namespace common::action {

// The command of one operation: the protocol module's command value, for the per-channel
// modules its list with one optional entry per channel. In JSON {"commands": ...}.
template <class Commands>
struct ActionCommand {
  Commands commands{};

  // A command for `channels` channels with no entry yet (per-channel modules only).
  static ActionCommand with_channels(std::size_t channels) { return ActionCommand{Commands::all_absent(channels)}; }

  // The commands a device last executed, handed back as an action command (the emergency resume
  // rebuilds Start actions from them).
  static ActionCommand from_commands(Commands commands) { return ActionCommand{std::move(commands)}; }

  friend bool operator==(const ActionCommand&, const ActionCommand&) = default;
};

}  // namespace common::action
