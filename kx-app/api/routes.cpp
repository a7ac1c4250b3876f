/*
 * Assembles the API's routing. handler_for turns a route table name into a handler. configure
 * binds the full table from router::api_routes to those handlers and appends its scopes to the
 * router it is given. A name is matched first against the auth and user routes here, then against
 * the system, app and model groups, in that order.
 */
#include "kx-app/api/routes.h"

#include "kx-app/api/app_routes.h"
#include "kx-app/api/model_routes.h"
#include "kx-app/api/system_routes.h"

#include "kx-core/kx-app-lib/routes/auth/login.h"
#include "kx-core/kx-app-lib/routes/auth/password_reset.h"
#include "kx-core/kx-app-lib/routes/auth/registration.h"
#include "kx-core/kx-app-lib/routes/users/users.h"
#include "kx-core/kx-app-lib/server/http/handler.h"
#include "kx-core/kx-app-lib/server/router/route_table.h"

namespace app::api {

namespace http = kx_app_lib::server::http;
namespace router = kx_app_lib::server::router;

std::optional<http::Handler> handler_for(std::string_view name) {
  // The handler groups land one by one; each adds its names here.
  namespace auth = kx_app_lib::routes::auth;
  if (name == "auth::login") return http::handle([](http::Exchange& e) { return auth::login(e); });
  if (name == "auth::logout") return http::handle([](http::Exchange& e) { return auth::logout(e); });
  if (name == "auth::access_registration") {
    return http::handle([](http::Exchange& e) { return auth::access_registration(e); });
  }
  if (name == "auth::register") return http::handle([](http::Exchange& e) { return auth::register_user(e); });
  if (name == "auth::reset_user_password_request") {
    return http::handle([](http::Exchange& e) { return auth::reset_user_password_request(e); });
  }
  if (name == "auth::reset_user_password") {
    return http::handle([](http::Exchange& e) { return auth::reset_user_password(e); });
  }
  if (name == "system::reset_admin_password") {
    return http::handle([](http::Exchange& e) { return auth::reset_admin_password(e); });
  }
  if (name == "users::get_users") return http::handle(kx_app_lib::routes::users::get_users);
  // The first group that knows the name supplies its handler; a name that no group knows yields
  // nullopt.
  if (auto handler = system_handler_for(name)) return handler;
  if (auto handler = app_handler_for(name)) return handler;
  if (auto handler = model_handler_for(name)) return handler;
  return std::nullopt;
}

void configure(router::Router<http::Handler>& routes) {
  // bind asks handler_for about each name in the table. The scopes of the result are then moved
  // out, and table is discarded.
  router::Router<http::Handler> table = router::bind<http::Handler>(router::api_routes(), handler_for);
  // Appended after any scopes that routes already holds, which stay where they are.
  for (auto& scope : table.scopes) routes.scopes.push_back(std::move(scope));
}

}  // namespace app::api
