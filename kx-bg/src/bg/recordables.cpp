/*
 * Moves the values DeviceHal accumulated in each user's stored parameter lists into that user's
 * recordable buffers, and trims those buffers to their configured limits. Each drain helper holds
 * one stored list's write lock while it moves the values out as rows and empties every series in
 * place. move_stored_values runs both drains per user and inserts the rows. trim_recordables
 * applies the lab limit to the lab user and the sim limit to every other user.
 */
#include "kx-bg/src/bg/recordables.h"

#include <utility>
#include <vector>

#include "kx-core/common/system/operating_settings.h"

namespace kx_bg::bg {

namespace {

using Entry = kx_app_lib::state::recordable::Entry;

// This is only a capacity hint for each drain's row vector, and a larger drain still grows it.
constexpr std::size_t kRowsReserved = 1000;

std::vector<Entry> drain_device_values(const kx_param::StoredDeviceParamsList& stored) {
  std::vector<Entry> rows;
  rows.reserve(kRowsReserved);
  auto devices = stored.write();
  for (auto& [device_id, params] : *devices) {
    for (auto& [name, series] : params) {
      for (auto& [time, value] : series) rows.push_back({device_id, name, time, std::move(value)});
      // The series is cleared while the write lock is still held, so a value stored concurrently
      // can neither be lost nor moved twice.
      series.clear();
    }
  }
  return rows;
}

std::vector<Entry> drain_user_values(const kx_param::StoredParamsList& stored) {
  std::vector<Entry> rows;
  rows.reserve(kRowsReserved);
  auto params = stored.write();
  for (auto& [name, series] : *params) {
    // User-level parameters belong to no device, so their rows carry an empty device id.
    for (auto& [time, value] : series) rows.push_back({std::nullopt, name, time, std::move(value)});
    series.clear();
  }
  return rows;
}

std::size_t trim(const kx_app_lib::state::recordable::UserRecordableState& buffers, std::size_t limit) {
  std::size_t dropped = 0;
  // The length is read under the read lock alone; the limit takes the write lock only when due.
  if (buffers.device()->size() > limit) dropped += buffers.limit_device(limit);
  if (buffers.user()->size() > limit) dropped += buffers.limit_user(limit);
  return dropped;
}

}  // namespace

void move_stored_values(const kx_app_lib::state::AppState& state) {
  for (const auto& [user, user_state] : state.user()) {
    // One stored list locked at a time, each only while it is drained.
    auto device_rows = drain_device_values(user_state.setup.stored_device_params());
    auto user_rows = drain_user_values(user_state.setup.stored_user_params());
    // Insertion runs after both drain locks have been released, so DeviceHal can store new values
    // while the buffers are being appended.
    state.user_recordables(user).insert(std::move(device_rows), std::move(user_rows));
  }
}

Trimmed trim_recordables(const kx_app_lib::state::AppState& state) {
  const auto& settings = state.settings()->settings;
  Trimmed trimmed;
  const auto lab_limit = common::system::settings::lab_recordable_limit(settings);
  trimmed.lab = trim(state.user_recordables(common::types::user::UserId::lab()), lab_limit);
  const auto sim_limit = common::system::settings::sim_recordable_limit(settings);
  for (const auto& [user, buffers] : state.recordables()) {
    // The lab user was already trimmed above with its own limit, so it is skipped here.
    if (user.is_lab()) continue;
    trimmed.sim += trim(buffers, sim_limit);
  }
  return trimmed;
}

}  // namespace kx_bg::bg
