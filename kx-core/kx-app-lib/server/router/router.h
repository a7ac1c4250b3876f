#pragma once
// The HTTP route table as data: scopes (a path prefix) holding resources (a pattern below the
// prefix, an optional name) holding routes (a method and its handler). Matching, in registration
// order:
//   1. the first scope whose prefix equals the path or continues with "/" takes the request;
//   2. in it, the first resource whose pattern matches the rest of the path, whatever the method;
//   3. in it, the route with the request's method runs;
//   4. no such route: 405 with `Allow` listing the resource's methods and an empty body;
//   5. no resource matches: 404 with an empty body;
//   6. no scope takes the path: the request goes on to the static files.
// A prefix written without its leading "/" matches as if it had it. "{x}" matches one whole,
// non-empty segment (no "/") and hands its text on under the name x. Paths are not normalised: a
// trailing or doubled "/" is part of the path. An empty pattern matches only when nothing follows
// the prefix.
//
// The table knows nothing of the HTTP library: `Handler` is whatever the server calls.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kx-core/kx-app-lib/server/router/head_rule.h"

namespace kx_app_lib::server::router {

// Whether a route's handler may wait (for the database, a host command, the network). A handler
// that only reads memory is `No`: the server runs it on the connection's own thread instead of
// handing it to the blocking pool and back, which costs more than such a handler itself.
enum class Blocking : bool { No, Yes };

template <class Handler>
struct Route {
  std::string method;  // "GET", "POST", …
  Handler handler;
  Blocking blocking = Blocking::Yes;
  HeadRule head{};
};

template <class Handler>
struct Resource {
  std::string pattern;
  std::vector<Route<Handler>> routes;
  std::optional<std::string> name;  // for url_for
};

template <class Handler>
struct Scope {
  std::string prefix;
  std::vector<Resource<Handler>> resources;
};

template <class Handler>
struct Router {
  std::vector<Scope<Handler>> scopes;
};

// Path parameters in the order they appear: {"user_id","5"}, {"models","setups"}.
using PathParams = std::vector<std::pair<std::string, std::string>>;

// The value of a path parameter, when the matched pattern has it.
std::optional<std::string_view> param(const PathParams& params, std::string_view name);

template <class Handler>
struct Matched {
  const Handler* handler = nullptr;
  PathParams params;
  Blocking blocking = Blocking::Yes;
  HeadRule head{};
};
struct MethodNotAllowed {
  std::string allow;  // "POST, GET"
};
struct NotFound {};
struct NoScope {};

template <class Handler>
using Match = std::variant<Matched<Handler>, MethodNotAllowed, NotFound, NoScope>;

namespace detail {

// How much of `path` a scope prefix takes: the rest of the path after it ("" or "/…"), or nothing.
std::optional<std::string_view> take_prefix(std::string_view prefix, std::string_view path, PathParams& params);
// Whether `rest` matches the pattern as a whole; parameters are appended to `params`.
bool matches_pattern(std::string_view pattern, std::string_view rest, PathParams& params);
// The prefix and pattern joined, with "{x}" segments filled in order and percent-encoded.
std::optional<std::string> fill(std::string_view prefix, std::string_view pattern, std::span<const std::string> values);

}  // namespace detail

template <class Handler>
Match<Handler> match(const Router<Handler>& router, std::string_view method, std::string_view path) {
  for (const Scope<Handler>& scope : router.scopes) {
    PathParams params;
    auto rest = detail::take_prefix(scope.prefix, path, params);
    if (!rest) continue;
    for (const Resource<Handler>& resource : scope.resources) {
      PathParams resource_params = params;
      if (!detail::matches_pattern(resource.pattern, *rest, resource_params)) continue;
      for (const Route<Handler>& route : resource.routes) {
        if (route.method == method) {
          return Matched<Handler>{&route.handler, std::move(resource_params), route.blocking, route.head};
        }
      }
      MethodNotAllowed refused;
      for (const Route<Handler>& route : resource.routes) {
        if (!refused.allow.empty()) refused.allow += ", ";
        refused.allow += route.method;
      }
      return refused;
    }
    return NotFound{};
  }
  return NoScope{};
}

// The URL of the named resource, from the request's scheme and Host: "http://hub:5000/api/users/5/
// setups/download" for ("download_users_models", {"5", "setups"}). Nothing for an unknown name, a
// count of values that does not fit the pattern, or an empty value.
template <class Handler>
std::optional<std::string> url_for(const Router<Handler>& router, std::string_view name,
                                   std::span<const std::string> values, std::string_view scheme,
                                   std::string_view host) {
  for (const Scope<Handler>& scope : router.scopes) {
    for (const Resource<Handler>& resource : scope.resources) {
      if (resource.name != name) continue;
      auto path = detail::fill(scope.prefix, resource.pattern, values);
      if (!path) return std::nullopt;
      return std::string(scheme) + "://" + std::string(host) + *path;
    }
  }
  return std::nullopt;
}

}  // namespace kx_app_lib::server::router
