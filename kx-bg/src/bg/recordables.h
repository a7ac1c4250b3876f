#pragma once

// The background worker's work on the recordable buffers: moving what DeviceHal stored into them
// and keeping them within their limits.

#include <cstddef>

#include "kx-core/kx-app-lib/state/app_state.h"

namespace kx_bg::bg {

// Every user's stored device and user parameter values, oldest first per parameter, leave the
// stored lists and are appended to that user's buffers (created when missing, also when nothing
// was stored). The names and device ids stay in the stored maps with empty value lists.
void move_stored_values(const kx_app_lib::state::AppState& state);

struct Trimmed {
  std::size_t lab = 0;
  std::size_t sim = 0;
};

// Drops the oldest rows of each list that holds more than its limit: the lab user's by the lab
// limit (its buffers are created when missing), every numbered user's by the sim limit.
Trimmed trim_recordables(const kx_app_lib::state::AppState& state);

}  // namespace kx_bg::bg
