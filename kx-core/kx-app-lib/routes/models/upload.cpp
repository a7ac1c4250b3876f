// POST api/users/{user_id}/{models}/upload: the first uploaded file with content becomes a new row
// of the path user, under its file's stem made unique among the user's rows of that kind.

#include <filesystem>

#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/routes/models/access.h"
#include "kx-core/kx-app-lib/routes/models/models.h"
#include "kx-core/kx-app-lib/routes/models/tables.h"
#include "kx-core/kx-app-lib/web/request/multipart.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/users/models/models_json.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::routes::models {

namespace {

using web::users::models::UserModel;
namespace render = web::request::render;

// The file name's stem by the usual path rules; "untitled" when it has no last component.
std::string upload_stem(std::string_view file_name) {
  // The name comes from the client's form part. For example, "setup.json" gives "setup" and
  // "dir/a.b.json" gives "a.b"; "dir/" has no filename and so gives "untitled".
  const std::filesystem::path path{std::string(file_name)};
  // std::filesystem counts "." and ".." as filenames whose stem is themselves, so they are caught
  // here rather than used as row names.
  if (!path.has_filename() || path.filename() == ".." || path.filename() == ".") return "untitled";
  std::string stem = path.stem().string();
  return stem.empty() ? "untitled" : stem;
}

template <class M>
error::Result<error::HttpResponse> store(kx_db::Connection& db, std::int32_t owner, std::string name,
                                         std::string_view content, const web::guard::Caller& caller) {
  // Each taken name gets the next counter appended to what it already is. If "a" is taken it
  // becomes "a.1"; if that is also taken it becomes "a.1.2", not "a.2". Each round is one database
  // query, and the loop ends only on a free name or a failed query.
  for (int n = 1;; ++n) {
    auto exists = db::models::name_exists(Table<M>::name, name, owner, db);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) break;
    name += "." + std::to_string(n);
  }
  // The whole part's bytes must parse as a row of M. Any name or user_id in them is overwritten
  // below.
  auto row = kx_json::from_text<M>(content);
  const std::string word(Table<M>::name);
  // For example, a parse failure reads "invalid <table name>: <parser text>".
  if (!row) return std::unexpected(error::Generic{"invalid " + word + ": " + row.error().text()});
  // This is decided at compile time. Only recipes check the permission, and only when the parsed
  // row carries code.
  if constexpr (std::is_same_v<M, kx_entity::recipe::Model>) {
    if (row->code && !web::guard::holds(caller, web::guard::Permission::ModifyRecipes)) {
      return std::unexpected(error::ResponseCode::Unauthorized);
    }
  }
  // The row is stored under the path's user and the free name, whatever the body said.
  row->name = name;
  row->user_id = owner;
  // The row's fields are turned into a change set for the table, and that set is inserted.
  auto changes = Table<M>::create();
  Table<M>::apply(*row, changes);
  if (auto stored = kx_db::insert(db, changes); !stored) return std::unexpected(stored.error());
  return render::json(200, web::response::success_message("successfully uploaded " + word + " '" + name +
                                                           "' to user files"));
}

}  // namespace

// The steps run in this order: the path is parsed, a connection is opened, the caller is checked
// against the path user, that user is mapped to its row id and the kind is limited. The body is
// read only after all of these.
error::Result<error::HttpResponse> upload_users_models(server::http::Exchange& exchange) {
  auto path = web::users::models::get_user_id_and_model(exchange.params);
  if (!path) return std::unexpected(path.error());
  auto connection = connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  kx_db::Connection& db = **connection;
  auto caller = require_path_user(exchange, db, path->user);
  if (!caller) return std::unexpected(caller.error());
  // A path user that row_user cannot map is answered as invalid request content.
  const auto owner = row_user(path->user);
  if (!owner) return std::unexpected(error::ResponseCode::InvalidRequestContent);
  // Only setups, layouts and recipes can be uploaded; any other kind gets the invalid-model
  // answer.
  if (path->kind != UserModel::Setups && path->kind != UserModel::Layouts && path->kind != UserModel::Recipes) {
    return db::models::invalid_model_response();
  }
  auto parts = read_small_form(exchange);
  if (!parts) return std::move(parts.error());
  // Parts with a filename but no data are skipped. The first part with data decides the answer,
  // and later parts are not looked at.
  for (const auto& part : *parts) {
    // A field that is no file cannot be named; it is refused rather than stored as "untitled".
    if (!part.filename) return std::unexpected(error::ResponseCode::MissingRequestContent);
    if (part.data.empty()) continue;
    // This stays the answer if with_table does not call the lambda for this kind.
    error::Result<error::HttpResponse> answer = db::models::invalid_model_response();
    // The lambda's M is deduced from the object with_table passes it, and that M picks the table
    // store works on.
    with_table(path->kind, [&]<class M>(const M&) {
      answer = store<M>(db, *owner, upload_stem(*part.filename), part.data, *caller);
    });
    return answer;
  }
  // This is reached when the form has no parts, or when every part is an empty file; nothing is
  // stored then.
  return render::json(200, web::response::success_message(std::string("ok")));
}

}  // namespace kx_app_lib::routes::models
