#include "kx-app/api/routes.h"

#include "kx-core/kx-app-lib/routes/auth/login.h"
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
  return std::nullopt;
}

void configure(router::Router<http::Handler>& routes) {
  router::Router<http::Handler> table = router::bind<http::Handler>(router::api_routes(), handler_for);
  for (auto& scope : table.scopes) routes.scopes.push_back(std::move(scope));
}

}  // namespace app::api
