#include "kx-core/kx-app-lib/jobs/jobs.h"

#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-app-lib/db/log_event/log_event_json.h"
#include "kx-core/kx-app-lib/error/error.h"

KX_JSON_COMPILE_HERE(kx_app_lib::jobs::SaveUserRecordables);

namespace kx_app_lib::jobs {

namespace {

// The queue keeps a job's arguments as a JSON value; they are read from that value, not from
// the text, so the readers' texts are those of a parsed value.
template <class T>
kx_json::Result<T> read_arguments(std::string_view arguments) {
  const auto value = nlohmann::json::parse(arguments, nullptr, false);
  if (value.is_discarded()) return std::unexpected(kx_json::syntax_error("job arguments are not JSON"));
  return kx_json::from_value<T>(value);
}

}  // namespace

JobResult run_log_event_job(const JobState& state, std::string_view arguments) {
  auto event = read_arguments<db::log_event::LogEvent>(arguments);
  if (!event) return std::unexpected(error::debug_string(error::Error(event.error())));
  auto connection = state.db.acquire();
  if (!connection) return std::unexpected(error::debug_string(error::Error(connection.error())));
  auto written = db::log_event::log(*event, **connection);
  if (!written) return std::unexpected(error::debug_string(error::Error(written.error())));
  return {};
}

JobResult run_save_user_recordables_job(const JobState&, std::string_view arguments) {
  auto argument = read_arguments<SaveUserRecordables>(arguments);
  if (!argument) return std::unexpected(error::debug_string(error::Error(argument.error())));
  return {};
}

}  // namespace kx_app_lib::jobs
