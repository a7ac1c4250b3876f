/*
 * Reads the worker's request data through the exchange. Each accessor first checks that the
 * exchange carries data at all, then that the part it wants is set, and returns an error or
 * nothing when either is missing.
 */
#include "kx-core/kx-app-lib/web/request/capabilities.h"

namespace kx_app_lib::web::request {

error::Result<std::reference_wrapper<const kx_db::Pool>> database_pool::db(const server::http::Exchange& exchange) {
  if (exchange.data == nullptr || !exchange.data->db) {
    return std::unexpected(error::Error(error::Generic{std::string(kMissing)}));
  }
  // The reference points into the exchange's data, so it must not outlive it.
  return std::cref(*exchange.data->db);
}

std::optional<jobs::JobQueueHandle> job_queue::queue_handle(const server::http::Exchange& exchange) {
  if (exchange.data == nullptr) return std::nullopt;
  return exchange.data->jobs;
}

error::Result<state::AppState> app_state(const server::http::Exchange& exchange) {
  if (exchange.data == nullptr || !exchange.data->state) {
    return std::unexpected(error::Error(error::Generic{"Unable to retrieve AppState."}));
  }
  // The state is returned by value inside the Result.
  return *exchange.data->state;
}

}  // namespace kx_app_lib::web::request
