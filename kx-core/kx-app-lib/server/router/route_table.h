#pragma once
// The JSON API's routes as rows of data, in registration order: scope, pattern, method, the name
// of the handler that serves it and, for the routes others link to, the resource's name. The
// executable binds handler names to handlers with `bind`; a row whose handler is not bound (yet)
// is left out, so its path answers as if it had no such route (404, or 405 when the resource has
// other routes).

#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "kx-core/kx-app-lib/server/router/router.h"

namespace kx_app_lib::server::router {

struct RouteRow {
  std::string_view scope;
  std::string_view pattern;
  std::string_view method;
  std::string_view handler;  // "auth::login", "system::get_system", …
  std::string_view name;     // empty when the resource has none
  // `No` only for handlers that read nothing but memory (the route guard's account data
  // included), so that they may run on the connection's thread.
  Blocking blocking = Blocking::Yes;
  // What the head must show before the body is read (see head_rule.h).
  HeadRule head{};
};

// Every route of the API, in the order the router matches them.
std::span<const RouteRow> api_routes();

// The router of the rows whose handler `lookup(name)` gives. Rows with the same scope and pattern
// next to each other form one resource with several routes.
template <class Handler, class Lookup>
Router<Handler> bind(std::span<const RouteRow> rows, Lookup&& lookup) {
  Router<Handler> router;
  for (const RouteRow& row : rows) {
    if (router.scopes.empty() || router.scopes.back().prefix != row.scope) {
      router.scopes.push_back(Scope<Handler>{std::string(row.scope), {}});
    }
    auto& resources = router.scopes.back().resources;
    if (resources.empty() || resources.back().pattern != row.pattern) {
      resources.push_back(Resource<Handler>{std::string(row.pattern), {}, std::nullopt});
    }
    Resource<Handler>& resource = resources.back();
    if (!row.name.empty()) resource.name = std::string(row.name);
    std::optional<Handler> handler = lookup(row.handler);
    if (handler) resource.routes.push_back(Route<Handler>{std::string(row.method), std::move(*handler), row.blocking, row.head});
  }
  // A resource (or scope) without one bound route is not registered at all.
  for (auto& scope : router.scopes) std::erase_if(scope.resources, [](const auto& r) { return r.routes.empty(); });
  std::erase_if(router.scopes, [](const auto& scope) { return scope.resources.empty(); });
  return router;
}

}  // namespace kx_app_lib::server::router
