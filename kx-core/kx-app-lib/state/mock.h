#pragma once
// The six built-in mock lab set-ups: lab devices announced without any hardware, for trying the
// lab workflow on a bare hub.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_app_lib::state::mock {

enum class MockLabSetup : std::uint8_t { Setup0 = 0, Setup1, Setup2, Setup3, Setup4, Setup5 };

// Only the numbers 0 to 5.
std::optional<MockLabSetup> mock_lab_setup_from(std::uint64_t number);

// A uniformly drawn index from 0 to `upper` inclusive.
using RandomIndex = std::function<std::size_t(std::size_t upper)>;

// Draws from the calling thread's own generator.
RandomIndex thread_random_index();

// The set-up's device additions in list order. A set-up of n devices gives them the ids 1..n in a
// random order (a Fisher-Yates shuffle drawn from `random`); set-ups 4 and 5 have fixed ids.
std::vector<kx_events::events::messages::AddDeviceMessage> to_add_device_messages(
    MockLabSetup setup, const AppState& state, const RandomIndex& random = thread_random_index());

}  // namespace kx_app_lib::state::mock
