#pragma once
// The background jobs of the server threads: "LogEventJob" writes one audit event;
// "SaveUserRecordablesJob" is registered and accepted but does nothing.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::jobs {

inline constexpr std::string_view kSaveUserRecordablesJob = "SaveUserRecordablesJob";

// What every job worker of a server gets: a name and the server's connection pool.
struct JobState {
  std::string name;
  kx_db::Pool db;

  static JobState create(std::string name, kx_db::Pool db) { return JobState{std::move(name), std::move(db)}; }
};

// The argument of "SaveUserRecordablesJob".
struct SaveUserRecordables {
  std::int32_t uid = 0;
  std::string message;
  friend bool operator==(const SaveUserRecordables&, const SaveUserRecordables&) = default;
};

// A job's failure: the message the queue logs before it retries.
using JobResult = std::expected<void, std::string>;

// Reads the audit event from the job's JSON arguments and writes it as a "log_event" row; a
// failure carries the error's debug text.
JobResult run_log_event_job(const JobState& state, std::string_view arguments);

// Reads its argument and finishes at once.
JobResult run_save_user_recordables_job(const JobState& state, std::string_view arguments);

}  // namespace kx_app_lib::jobs

template <>
struct kx_json::Record<kx_app_lib::jobs::SaveUserRecordables> {
  using T = kx_app_lib::jobs::SaveUserRecordables;
  static constexpr std::string_view name = "SaveUserRecordables";
  static constexpr auto fields = std::tuple{kx_json::field("uid", &T::uid), kx_json::field("message", &T::message)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::jobs::SaveUserRecordables);
