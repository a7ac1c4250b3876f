#pragma once
// Fixtures of the application-state tests: a state built from given settings, with a recording
// host runner and clocks the test moves.

#include <chrono>
#include <filesystem>
#include <memory>

#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-util/host/recording_runner.h"

namespace kx_app_lib::testing {

// A monotonic clock standing where the test puts it; copies share it.
class SteadyClock {
 public:
  SteadyClock() : now_(std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000))) {}
  std::function<std::chrono::steady_clock::time_point()> clock() const {
    auto now = now_;
    return [now] { return *now; };
  }
  void advance(std::chrono::nanoseconds d) { *now_ += d; }

 private:
  std::shared_ptr<std::chrono::steady_clock::time_point> now_;
};

struct StateHarness {
  explicit StateHarness(common::system::SystemSettings settings = common::system::SystemSettings::defaults(),
                        std::size_t capacity = 64)
      : runner(std::make_shared<kx_util::host::RecordingRunner>()),
        state(state::AppState::with_settings(std::move(settings), capacity,
                                             state::HostServices{runner, steady.clock(), utc.clock(),
                                                                 "/nonexistent/wpa.conf"})) {}

  TestClock utc;
  SteadyClock steady;
  std::shared_ptr<kx_util::host::RecordingRunner> runner;
  state::AppState state;
};

}  // namespace kx_app_lib::testing
