/*
 * Maps the names of the model, log and library route groups to handlers with a chain of
 * comparisons, and returns nullopt when none match. Most functions are wrapped with http::handle.
 * Three are turned into an http::Handler directly, and the system log route goes through a lambda.
 */
#include "kx-app/api/model_routes.h"

#include "kx-core/kx-app-lib/routes/library/library.h"
#include "kx-core/kx-app-lib/routes/logs/system_logs.h"
#include "kx-core/kx-app-lib/routes/models/models.h"
#include "kx-core/kx-app-lib/server/http/handler.h"

namespace app::api {

namespace http = kx_app_lib::server::http;

std::optional<http::Handler> model_handler_for(std::string_view name) {
  namespace models = kx_app_lib::routes::models;
  namespace logs = kx_app_lib::routes::logs;
  if (name == "users::models::get_users_models") return http::handle(models::get_users_models);
  if (name == "users::models::update_users_models") return http::handle(models::update_users_models);
  if (name == "users::models::save_users_model") return http::handle(models::save_users_model);
  if (name == "users::models::batch_modify_users_models") return http::handle(models::batch_modify_users_models);
  // Built as an http::Handler from the function itself rather than through http::handle, so this
  // function must already have a signature Handler accepts; the same holds for the two redirect
  // routes below.
  if (name == "response::models::download_users_models") return http::Handler(models::download_users_models);
  if (name == "users::models::upload_users_models") return http::handle(models::upload_users_models);
  if (name == "users::models::get_users_model") return http::handle(models::get_users_model);
  if (name == "models::get_public_models") return http::handle(models::get_public_models);
  if (name == "models::get_model") return http::handle(models::get_model);
  if (name == "system::get_system_logs") {
    // The lambda calls get_system_logs with the exchange alone, which gives http::handle a
    // callable of one argument.
    return http::handle([](http::Exchange& e) { return logs::get_system_logs(e); });
  }
  if (name == "system::redirect_to_download") return http::Handler(logs::redirect_to_download);
  if (name == "system::redirect_to_batch_modify") return http::Handler(logs::redirect_to_batch_modify);
  namespace library = kx_app_lib::routes::library;
  if (name == "system::get_local_lib_hierarchy") return http::handle(library::get_local_lib_hierarchy);
  if (name == "system::get_local_lib_file") return http::handle(library::get_local_lib_file);
  if (name == "system::update_local_lib") return http::handle(library::update_local_lib);
  if (name == "system::delete_from_local_lib") return http::handle(library::delete_from_local_lib);
  return std::nullopt;
}

}  // namespace app::api
