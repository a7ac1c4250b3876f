/*
 * Serves the system page's log routes. get_system_logs parses pagination from the query and
 * requires an administrator. It then either prepares a download of the aged events, keyed by a
 * fresh UUID and the caller's id, or returns one page of events with the pagination fields merged
 * at the top level. Both redirect functions answer 307 to routes found by name, filled with the
 * lab user "L" and "logs", through link_for.
 */
#include "kx-core/kx-app-lib/routes/logs/system_logs.h"

#include <boost/beast/http/field.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "kx-core/kx-app-lib/db/system/system_log.h"
#include "kx-core/kx-app-lib/db/system/system_log_json.h"
#include "kx-core/kx-app-lib/routes/auth/login.h"
#include "kx-core/kx-app-lib/routes/models/access.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-core/kx-app-lib/web/pagination/pagination_json.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/query.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::routes::logs {

namespace {

using web::pagination::PaginationRequestQuery;
namespace render = web::request::render;

server::http::Response redirect(const server::http::Exchange& exchange, std::string location) {
  // 307 keeps the request's method and body, so a POST is replayed as a POST at the new location.
  auto response = server::http::make_response(exchange.request, 307);
  response.set(boost::beast::http::field::location, location);
  return response;
}

const std::vector<std::string>& lab_logs() {
  // Static, so the span that link_for receives stays valid; the values fill the route pattern's
  // placeholders in order.
  static const std::vector<std::string> values{"L", "logs"};
  return values;
}

}  // namespace

error::Result<error::HttpResponse> get_system_logs(server::http::Exchange& exchange, const db::UtcClock& clock) {
  auto query = web::request::query::read<PaginationRequestQuery>(models::query_text(exchange.request));
  if (!query) {
    // A query that does not parse is answered with a plain-text 400 before any database work.
    return error::HttpResponse{400, "text/plain; charset=utf-8", web::request::query::refusal_text(query.error())};
  }
  // The state is fetched up front, but its error matters only in the aged branch below.
  auto state = web::request::app_state(exchange);
  auto connection = models::connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  kx_db::Connection& db = **connection;
  auto caller = web::guard::require_admin(exchange, db);
  if (!caller) return std::unexpected(caller.error());

  // Only exactly 1 selects the aged branch; any other value gets the normal paged listing.
  if (query->aged == 1) {
    if (!state) return std::unexpected(state.error());
    // The result pairs the aged rows with their age threshold in days.
    auto aged = db::system::get_aged_system_logs(db, auth::registration_code_default(exchange), clock);
    if (!aged) {
      return std::unexpected(error::Generic{"error fetching aged system log events: " + kx_db::to_string(aged.error())});
    }
    std::vector<std::int32_t> ids;
    for (const auto& row : aged->first) ids.push_back(row.id);
    web::users::DownloadUsersModelsRequestQuery prepared{ids, std::nullopt, boost::uuids::random_generator()()};
    // The ids are stored under "logs@<caller id>" with a random UUID, and the download URL below
    // carries that UUID back.
    state->save_download_data(models::download_tag("logs", caller->id), prepared);
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["count"] = ids.size();
    data["older_than"] = aged->second;
    // The singular is used only when the threshold is exactly one day.
    data["word"] = aged->second == 1 ? "day " : "days";
    data["download_url"] = models::link_for(exchange, "download_system_logs", {}) + "?uuid=" +
                           boost::uuids::to_string(*prepared.uuid);
    data["delete_url"] = "";
    data["ids"] = ids;
    return render::json(200, web::response::success(std::move(data),
                                                    std::string("successfully fetched aged system log events")));
  }
  const auto params = db::system::parse_system_log_event_query_params(*query);
  auto page = db::system::get_system_logs(params, db);
  if (!page) {
    return std::unexpected(error::Generic{"error fetching system log events: " + kx_db::to_string(page.error())});
  }
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["events"] = kx_json::to_value(page->first);
  const auto block = web::pagination::PaginationResponsePayload::from_params(params, query->sort_key, page->second);
  const auto written = kx_json::to_value(block);
  // The pagination block's keys are copied into the top level after "events", replacing any key of
  // the same name.
  for (const auto& [key, value] : written.items()) data[key] = value;
  return render::json(200, web::response::success(std::move(data), std::string("successfully fetched system log events")));
}

server::http::Response redirect_to_download(server::http::Exchange& exchange) {
  std::string location = models::link_for(exchange, "download_users_models", lab_logs());
  const auto query = models::query_text(exchange.request);
  const std::string_view target(exchange.request.target().data(), exchange.request.target().size());
  // The query is appended whenever the target contains '?', even when it is empty, so "download?"
  // redirects to a location ending in "?".
  if (target.find('?') != std::string_view::npos) location += "?" + std::string(query);
  return redirect(exchange, std::move(location));
}

server::http::Response redirect_to_batch_modify(server::http::Exchange& exchange) {
  return redirect(exchange, models::link_for(exchange, "batch_modify_users_models", lab_logs()));
}

}  // namespace kx_app_lib::routes::logs
