#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

#include "kx-bg/src/device_hal/context.h"

namespace kx_bg::device_hal {

// A device whose simulation keeps failing fails on every tick, ten times a second: its first
// failure is logged, then at most one line per this interval while it keeps failing.
inline constexpr std::chrono::minutes kSimFailureLogInterval{1};

// The devices whose simulation tick failed last time, with what their log has left out. Owned
// by the dispatcher's loop, which is the only caller of the tick.
struct SimFailureLog {
  struct Streak {
    runtime::Instant logged_at;
    std::uint64_t left_out = 0;  // failures since the last line
  };
  std::map<std::pair<common::types::user::UserId, std::uint8_t>, Streak> streaks;
};

// Advances every device of every numbered user by one simulation tick; the lab user's devices
// are hardware and left alone. Changes and further messages of the tick are not used.
void simulation_tick(const Context& context, SimFailureLog& failures);

}  // namespace kx_bg::device_hal
