#include "kx-app/api/routes.h"

#include "kx-core/kx-app-lib/server/router/route_table.h"

namespace app::api {

namespace http = kx_app_lib::server::http;
namespace router = kx_app_lib::server::router;

std::optional<http::Handler> handler_for(std::string_view) {
  // The handler groups land one by one; each adds its names here.
  return std::nullopt;
}

void configure(router::Router<http::Handler>& routes) {
  router::Router<http::Handler> table = router::bind<http::Handler>(router::api_routes(), handler_for);
  for (auto& scope : table.scopes) routes.scopes.push_back(std::move(scope));
}

}  // namespace app::api
