/*
 * Holds the `settings` section as one plain struct per subsection, with absent keys kept as empty
 * optionals. The inline functions at the end turn each optional switch into the value actually in
 * use. Consumers should read through them so that the fallback rules stay in one place. The app
 * table as a whole may be absent, so its accessors check both the table and the key.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kx-core/common/system/serial_settings.h"

namespace common::system::settings {

namespace app {
// Every key optional; the consumers apply their own value for an absent one.
struct AppSettings {
  // Read through lab_recordable_limit, which falls back to kLabRecordableLimit when this key or
  // the whole app table is absent.
  std::optional<std::uint64_t> lab_recordable_limit;
  std::optional<std::uint64_t> sim_recordable_limit;
  std::optional<std::uint64_t> sim_tick_ms;  // at least 1 when held
  std::optional<std::uint64_t> pid_tick_ms;  // at least 1 when held
  std::optional<std::uint64_t> time_sync_interval_min;
  std::optional<std::uint64_t> time_sync_retry_min;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};
}  // namespace app

namespace can {
struct CanSettings {
  // Not optional and without an accessor, so consumers see an empty string as it is.
  std::string interface;

  friend bool operator==(const CanSettings&, const CanSettings&) = default;
};
}  // namespace can

namespace db {
struct DatabaseSettings {
  // Not optional; the struct default is 0, unlike the app-level limits, which fall back to
  // non-zero constants.
  std::uint64_t recordable_limit = 0;

  friend bool operator==(const DatabaseSettings&, const DatabaseSettings&) = default;
};
}  // namespace db

namespace device {
struct DeviceSettings {
  std::optional<bool> default_record;
  // Held as a uint8_t, so at most 255. When absent, round_trip_attempts gives kRoundTripAttempts
  // (5).
  std::optional<std::uint8_t> round_trip_attempts;
  std::optional<bool> round_trip;
  // Not optional; the struct default is 0.
  std::uint64_t timeout_ms = 0;

  friend bool operator==(const DeviceSettings&, const DeviceSettings&) = default;
};
}  // namespace device

namespace recipe {
struct RecipeSettings {
  std::optional<bool> force_kill_on_queue;
  std::optional<bool> pause_on_queue;
  std::optional<std::string> python_path;

  friend bool operator==(const RecipeSettings&, const RecipeSettings&) = default;
};
}  // namespace recipe

namespace ws {
struct WebSocketSettings {
  std::uint64_t live_interval_ms = 0;        // at least 1
  std::uint64_t recordable_interval_ms = 0;  // at least 1

  friend bool operator==(const WebSocketSettings&, const WebSocketSettings&) = default;
};
}  // namespace ws

// The section `settings`.
struct Settings {
  // The only optional table here. When it is absent, every app accessor returns its constant.
  std::optional<app::AppSettings> app;
  can::CanSettings can;
  db::DatabaseSettings db;
  device::DeviceSettings devices;
  recipe::RecipeSettings recipe;
  serial::SerialSettings serial;
  ws::WebSocketSettings ws;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Values in use where a key is absent (they differ from the default file in places).
inline constexpr std::uint64_t kLabRecordableLimit = 10'000'000;
inline constexpr std::uint64_t kSimRecordableLimit = 1'000'000;
// One fallback shared by sim_tick_ms and pid_tick_ms: 100 ms when either is absent.
inline constexpr std::uint64_t kTickMs = 100;
// 720 minutes is 12 hours.
inline constexpr std::uint64_t kTimeSyncIntervalMin = 720;
inline constexpr std::uint64_t kTimeSyncRetryMin = 5;
inline constexpr std::uint8_t kRoundTripAttempts = 5;

// The rules by which the consumers read the optional switches.
inline bool default_record(const Settings& s) { return s.devices.default_record.value_or(false); }
// Both device switches default to false when absent.
inline bool round_trip(const Settings& s) { return s.devices.round_trip.value_or(false); }
inline std::uint8_t round_trip_attempts(const Settings& s) {
  return s.devices.round_trip_attempts.value_or(kRoundTripAttempts);
}
inline std::uint64_t lab_recordable_limit(const Settings& s) {
  // Absence at either level gives 10,000,000: an empty `app` or an empty key. A held 0 is returned
  // as 0.
  return s.app ? s.app->lab_recordable_limit.value_or(kLabRecordableLimit) : kLabRecordableLimit;
}
inline std::uint64_t sim_recordable_limit(const Settings& s) {
  return s.app ? s.app->sim_recordable_limit.value_or(kSimRecordableLimit) : kSimRecordableLimit;
}
inline std::uint64_t sim_tick_ms(const Settings& s) { return s.app ? s.app->sim_tick_ms.value_or(kTickMs) : kTickMs; }
inline std::uint64_t pid_tick_ms(const Settings& s) { return s.app ? s.app->pid_tick_ms.value_or(kTickMs) : kTickMs; }
inline std::uint64_t time_sync_interval_min(const Settings& s) {
  return s.app ? s.app->time_sync_interval_min.value_or(kTimeSyncIntervalMin) : kTimeSyncIntervalMin;
}
inline std::uint64_t time_sync_retry_min(const Settings& s) {
  return s.app ? s.app->time_sync_retry_min.value_or(kTimeSyncRetryMin) : kTimeSyncRetryMin;
}
// Unlike the device switches, both recipe switches default to true.
inline bool force_kill_on_queue(const Settings& s) { return s.recipe.force_kill_on_queue.value_or(true); }
inline bool pause_on_queue(const Settings& s) { return s.recipe.pause_on_queue.value_or(true); }

}  // namespace common::system::settings
