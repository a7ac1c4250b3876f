// GET api/users/{user_id}/{models}/download?uuid=…: the file of a prepared download, once: one row
// as a JSON file, an archive of rows or recipe logs, one recipe log, or the log events as CSV.

#include <set>

#include <boost/beast/http/field.hpp>
#include <boost/uuid/string_generator.hpp>

#include "kx-core/kx-app-lib/db/system/system_log.h"
#include "kx-core/kx-app-lib/routes/models/access.h"
#include "kx-core/kx-app-lib/routes/models/archive.h"
#include "kx-core/kx-app-lib/routes/models/models.h"
#include "kx-core/kx-app-lib/routes/models/recipe_logs.h"
#include "kx-core/kx-app-lib/routes/models/tables.h"
#include "kx-core/kx-app-lib/server/http/handler.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/query.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/users/models/models_json.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::routes::models {

namespace {

using web::users::models::UserModel;
namespace render = web::request::render;

// The file a download answers with: `name` goes into the Content-Disposition header and `bytes`
// becomes the body.
struct File {
  std::string name;
  std::string bytes;
};

using Outcome = error::Result<std::variant<File, error::HttpResponse>>;

// The generic error for a download that could not be built, named after the kind's display text.
error::Error failed(UserModel kind) {
  return error::Generic{"error downloading " + std::string(web::users::models::display_text(kind))};
}

// Looks for a "uuid" key in the query and ignores every other key. No "uuid" gives an empty
// result, not an error. A second "uuid" (e.g. "uuid=a&uuid=b") or an unparsable value is refused.
error::Result<std::optional<boost::uuids::uuid>> read_uuid(std::string_view query) {
  auto pairs = web::request::query::pairs(query);
  if (!pairs) return std::unexpected(error::Generic{"invalid query string " + pairs.error().text()});
  std::optional<boost::uuids::uuid> id;
  for (const auto& pair : *pairs) {
    if (pair.key != "uuid") continue;
    if (id) return std::unexpected(error::Generic{"invalid query string duplicate field `uuid`"});
    try {
      id = boost::uuids::string_generator()(pair.value);
    } catch (const std::exception&) {
      return std::unexpected(error::Generic{"invalid query string UUID parsing failed"});
    }
  }
  return id;
}

// The log events: every one for an administrator, only the caller's own for anyone else; the
// prepared ids narrow either.
Outcome log_events_csv(kx_db::Connection& db, const web::guard::Caller& caller,
                       const std::optional<std::vector<std::int32_t>>& ids) {
  // An administrator with ids uses the dedicated CSV export. Every other case reads all events,
  // filtered in SQL to the caller's own events unless the caller is an administrator, and then
  // narrows them by the ids in memory.
  std::string bytes;
  if (caller.is_admin && ids) {
    auto csv = db::system::download_system_logs_to_csv(*ids, db);
    if (!csv) return std::unexpected(csv.error());
    bytes = std::move(*csv);
  } else {
    std::string sql = db::system::detail::select_with_username();
    std::vector<kx_entity::Value> values;
    if (!caller.is_admin) {
      // The caller's id is bound as a parameter, not written into the SQL text.
      sql += " WHERE \"log_event\".\"user_id\" = ?";
      values.emplace_back(caller.id);
    }
    auto rows = db::system::detail::read_rows(db, sql, values);
    if (!rows) return std::unexpected(rows.error());
    if (ids) {
      const std::set<std::int32_t> wanted(ids->begin(), ids->end());
      std::erase_if(*rows, [&](const auto& row) { return !wanted.contains(row.id); });
    }
    db::system::write_system_log_events_to_csv(bytes, std::move(*rows));
  }
  return File{"log_events.csv", std::move(bytes)};
}

// The name a downloaded row goes by: its stored name made safe, or `unnamed` when nothing is left.
template <class M>
std::string row_file_name(const M& row, const std::string& unnamed) {
  // A missing name counts as empty. For example, a setup stored as "a/b" becomes "ab.setup", and
  // one with no usable name gets `unnamed` before the extension.
  std::string name = archive::safe_file_name(row.name.value_or(""));
  return (name.empty() ? unnamed : name) + "." + std::string(web::users::models::singular_word(Table<M>::kind));
}

template <class M>
Outcome rows_file(kx_db::Connection& db, const web::guard::Caller& caller, const std::vector<std::int32_t>& ids) {
  // The kind comes from the model type, so the file extension and archive name follow `M`.
  const UserModel kind = Table<M>::kind;
  auto readable = [&](const M& row) {
    return web::guard::may_use_row(caller, row.user_id, row.is_public.value_or(false), web::guard::RowAccess::Read);
  };
  // A single id answers one JSON file, not an archive. A database error or a missing row gives the
  // generic failure, and a row the caller may not read gives Unauthorized.
  if (ids.size() == 1) {
    auto row = kx_db::find_by_id<M>(db, ids.front());
    if (!row || !*row) return std::unexpected(failed(kind));
    if (!readable(**row)) return std::unexpected(error::ResponseCode::Unauthorized);
    return File{row_file_name(**row, "untitled"), kx_json::to_text(**row)};
  }
  auto rows = find_by_ids<M>(db, ids);
  // If every row is left out as unreadable, `entries` is empty and the answer is the empty
  // archive.
  if (!rows) return std::unexpected(failed(kind));
  // Unnamed rows: setup0, recipe_0, layout_0, … by their place in the list read.
  const std::string prefix = kind == UserModel::Setups ? "setup" : std::string(Table<M>::name) + "_";
  std::vector<archive::Entry> entries;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const M& row = (*rows)[i];
    // Rows the caller may not read are left out, as rows that do not exist are.
    if (!readable(row)) continue;
    entries.push_back({row_file_name(row, prefix + std::to_string(i)), kx_json::to_text(row)});
  }
  auto bytes = archive::zip(entries, std::chrono::system_clock::now());
  if (!bytes) return std::unexpected(bytes.error());
  return File{std::string(web::users::models::path_text(kind)) + ".zip", std::move(*bytes)};
}

// The steps run in order: path, connection, guard (the download flag for recipe logs), UUID, app
// state. A missing or unknown UUID leaves both `ids` and `paths` empty.
Outcome download(server::http::Exchange& exchange) {
  auto path = web::users::models::get_user_id_and_model(exchange.params);
  if (!path) return std::unexpected(path.error());
  auto connection = connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  kx_db::Connection& db = **connection;
  const bool logs = path->kind == UserModel::RecipeLogs;
  auto caller = require_path_user(exchange, db, path->user,
                                  logs ? std::optional{web::guard::Permission::DownloadRecipeLogs} : std::nullopt);
  if (!caller) return std::unexpected(caller.error());
  auto id = read_uuid(query_text(exchange.request));
  if (!id) return std::unexpected(id.error());
  auto state = web::request::app_state(exchange);
  if (!state) return std::unexpected(state.error());
  std::optional<std::vector<std::int32_t>> ids;
  std::optional<std::vector<std::string>> paths;
  if (*id) {
    if (auto prepared = state->get_download_data(**id)) {
      // A prepared download is its maker's: nobody else fetches it, whoever learns its link.
      const auto owner = download_owner(prepared->model_kind);
      if (!owner || *owner != caller->id) return std::unexpected(error::ResponseCode::Unauthorized);
      ids = std::move(prepared->ids);
      paths = std::move(prepared->paths);
    }
  }
  // Log events are answered whatever was prepared; with no ids, all events the caller may see go
  // into the CSV.
  if (path->kind == UserModel::LogEvents) return log_events_csv(db, *caller, ids);
  // Exactly one of ids or paths must be present; both or neither, including a missing UUID, gives
  // 400 InvalidRequestContent.
  if (ids.has_value() == paths.has_value()) {
    return render::json(400, web::response::refusal(error::ResponseCode::InvalidRequestContent));
  }
  if (ids) {
    Outcome outcome = std::unexpected(failed(path->kind));
    with_table(path->kind, [&]<class M>(const M&) { outcome = rows_file<M>(db, *caller, *ids); });
    return outcome;
  }
  // Paths only select recipe log files, so paths for any other kind fail.
  if (path->kind != UserModel::RecipeLogs) return std::unexpected(failed(path->kind));
  auto files = recipe_logs::get_recipe_logs_by_paths(recipe_logs::user_log_folder(*state->settings(), path->user),
                                                     *paths);
  if (!files) {
    // Response-code errors from reading the logs are passed on as they are; any other error
    // becomes the generic failure.
    if (std::holds_alternative<error::ResponseCode>(files.error().value())) return std::unexpected(files.error());
    return std::unexpected(failed(path->kind));
  }
  // A single file is sent as it is, under its safe name, not archived.
  if (files->size() == 1) return File{archive::safe_file_name(files->front().second), std::move(files->front().first)};
  std::vector<archive::Entry> entries;
  for (auto& [content, name] : *files) entries.push_back({archive::safe_file_name(name), std::move(content)});
  auto bytes = archive::zip(entries, std::chrono::system_clock::now());
  if (!bytes) return std::unexpected(bytes.error());
  return File{"recipe_logs.zip", std::move(*bytes)};
}

}  // namespace

// Turns the outcome into the HTTP response. Errors and already rendered answers go through
// `server::http::answer`, and a file is sent as an attachment with identity content encoding.
server::http::Response download_users_models(server::http::Exchange& exchange) {
  Outcome outcome = download(exchange);
  if (!outcome) return server::http::answer(exchange, std::unexpected(outcome.error()));
  if (auto* rendered = std::get_if<error::HttpResponse>(&*outcome)) return server::http::answer(exchange, *rendered);
  File& file = std::get<File>(*outcome);
  auto response = server::http::make_response(exchange.request, 200, std::move(file.bytes), "application/text");
  response.set(boost::beast::http::field::content_encoding, "identity");
  response.set(boost::beast::http::field::content_disposition, archive::content_disposition(file.name));
  return response;
}

}  // namespace kx_app_lib::routes::models
