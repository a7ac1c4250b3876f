// The host clock, the time-sync timing and the network services of the application state.

#include <chrono>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <fmt/format.h>

#include "kx-core/common/system/operating_settings.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-util/network/rpi.h"

namespace kx_app_lib::state {

namespace {

using std::chrono::nanoseconds;

// `minutes` as nanoseconds, saturating at the largest duration (which nothing ever exceeds).
nanoseconds minutes_saturating(std::uint64_t minutes) {
  constexpr std::uint64_t per_minute = 60'000'000'000ULL;
  constexpr auto max = std::numeric_limits<nanoseconds::rep>::max();
  // Guards the multiplication against overflow. The largest count of nanoseconds divided by
  // 60,000,000,000 is 153,722,867, so 153,722,868 minutes or more gives the largest duration
  // instead of a wrapped value.
  if (minutes > static_cast<std::uint64_t>(max) / per_minute) return nanoseconds{max};
  return nanoseconds{static_cast<nanoseconds::rep>(minutes * per_minute)};
}

// How long ago `then` was; never below zero.
nanoseconds since(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point then) {
  // A `then` equal to or later than `now` gives zero, so a clock that steps back makes nothing
  // look old.
  return now > then ? std::chrono::duration_cast<nanoseconds>(now - then) : nanoseconds{0};
}

// When the process exited, `code` is its exit code; otherwise it is the signal that ended it.
std::string describe_status(const kx_util::host::ExitStatus& status) {
  return status.exited ? fmt::format("exit status {}", status.code) : fmt::format("signal {}", status.code);
}

}  // namespace

error::Result<void> AppState::update_system_time(const app::datetime::Datetime& datetime) const {
  // Off the Pi this is a no-op success, so callers can treat the clock as set.
  if (!inner_->settings->deployment.rpi) return {};
  const auto text = datetime.as_string();
  // A datetime with no text form is refused before any command runs.
  if (!text) return std::unexpected(error::Generic{"Invalid datetime."});
  // The time is given as UTC. The text goes to `date` as one argument, never through a shell.
  const kx_util::host::Command command{"/usr/bin/sudo", {"date", "-s", *text + "Z"}, std::nullopt,
                                       std::chrono::seconds(30)};
  // An error here means the command could not be run or waited for within its 30-second limit.
  // That is kept apart from a command that ran and failed.
  auto output = inner_->host.runner->run(command);
  if (!output) return std::unexpected(error::StdIO{output.error()});
  // A refused change (no privilege, say) must not count as a set clock.
  if (!kx_util::host::succeeded(output->status)) {
    return std::unexpected(error::Generic{fmt::format("date -s failed: {}", describe_status(output->status))});
  }
  return {};
}

// Both intervals are read from the settings before the record lock is taken. The lock therefore
// covers only the reads of the two instants.
bool AppState::should_ping_time_server() const {
  const auto& settings = inner_->settings->settings;
  const auto interval = minutes_saturating(common::system::settings::time_sync_interval_min(settings));
  const auto retry = minutes_saturating(common::system::settings::time_sync_retry_min(settings));
  std::shared_lock lock(inner_->status.time_sync_lock);
  const auto& record = inner_->status.time_sync;
  const auto now = inner_->host.monotonic_now();
  // With no success yet, the answer is always yes, whatever `last_try` holds. The retry interval
  // only comes into play after a first success.
  if (!record.last_success) return true;
  if (since(now, *record.last_success) > interval) return true;
  // A success is still fresh here, so a ping is only due when a try has been recorded since then
  // and that try is older than the retry interval. For example, with a 60-minute interval and a
  // 5-minute retry, a success 10 minutes ago and a try 6 minutes ago give true.
  return record.last_try && since(now, *record.last_try) > retry;
}

error::Result<void> AppState::record_time_sync_update(const app::datetime::Datetime& datetime) const {
  // The clock must be set first. On failure nothing is recorded, so `should_ping_time_server`
  // keeps asking.
  if (auto applied = update_system_time(datetime); !applied) return applied;
  const auto now = inner_->host.monotonic_now();
  std::unique_lock lock(inner_->status.time_sync_lock);
  inner_->status.time_sync.last_success = now;
  // Clearing the try means only a new `record_time_sync_try` can bring the retry clause back into
  // play.
  inner_->status.time_sync.last_try.reset();
  return {};
}

void AppState::record_time_sync_try() const {
  const auto now = inner_->host.monotonic_now();
  std::unique_lock lock(inner_->status.time_sync_lock);
  inner_->status.time_sync.last_try = now;
}

error::Result<kx_util::network::AdapterMap> AppState::get_network_interface_data() const {
  // Off the Pi the answer is an empty map, not an error.
  if (!inner_->settings->deployment.rpi) return kx_util::network::AdapterMap{};
  auto adapters = kx_util::network::rpi::adapter_info(*inner_->host.runner);
  if (!adapters) return std::unexpected(error::Generic{kx_util::network::to_string(adapters.error())});
  return std::move(*adapters);
}

std::vector<std::string> AppState::get_available_wifi_networks() const {
  if (!inner_->settings->deployment.rpi) return {};
  // Off the Pi the list is empty. The helper returns a plain list, so no error reaches the caller.
  return kx_util::network::rpi::find_available_networks(*inner_->host.runner, kx_util::network::rpi::kWifiInterface);
}

error::Result<void> AppState::connect_to_wifi_network(const std::string& essid, const std::string& passkey) const {
  if (!inner_->settings->deployment.rpi) return {};
  // The configuration file comes from the host services, so tests can point it elsewhere.
  auto joined = kx_util::network::rpi::connect_to_network(*inner_->host.runner, essid, passkey,
                                                                  inner_->host.wifi_config_path);
  if (!joined) return std::unexpected(error::Generic{kx_util::network::to_string(joined.error())});
  return {};
}

}  // namespace kx_app_lib::state
