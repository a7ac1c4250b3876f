/*
 * Resolves the names of the system route group. Nine names, whose functions have the exact route
 * signature, sit in a fixed table that is scanned in order. Three more names are checked one by
 * one, and each is wrapped in a lambda that calls its function with the exchange alone.
 */
#include "kx-app/api/system_routes.h"

#include <utility>

#include "kx-core/kx-app-lib/routes/system/host.h"
#include "kx-core/kx-app-lib/routes/system/python.h"
#include "kx-core/kx-app-lib/routes/system/system_page.h"
#include "kx-core/kx-app-lib/routes/system/update.h"
#include "kx-core/kx-app-lib/server/http/handler.h"

namespace app::api {

namespace http = kx_app_lib::server::http;
namespace sys = kx_app_lib::routes::system;

std::optional<http::Handler> system_handler_for(std::string_view name) {
  using Route = kx_app_lib::error::Result<kx_app_lib::error::HttpResponse> (*)(http::Exchange&);
  // Only functions of exactly the Route type can sit in this table; the three names below reach
  // their functions through lambdas instead.
  static constexpr std::pair<std::string_view, Route> kRoutes[] = {
      {"system::get_system", sys::get_system},
      {"system::update_application_settings", sys::update_application_settings},
      {"system::get_installed_python_packages", sys::get_installed_python_packages},
      {"system::upload_python_package", sys::upload_python_package},
      {"system::get_available_networks", sys::get_available_networks},
      {"system::connect_to_wifi_network", sys::connect_to_wifi_network},
      {"system::restart_system", sys::restart_system},
      {"system::quit_application", sys::quit_application},
      {"system::restart_application", sys::restart_application},
  };
  for (const auto& [route, handler] : kRoutes) {
    if (name == route) return http::handle(handler);
  }
  if (name == "system::update_application_from_source") {
    return http::handle([](http::Exchange& e) { return sys::update_application_from_source(e); });
  }
  if (name == "system::update_datetime") {
    return http::handle([](http::Exchange& e) { return sys::update_datetime(e); });
  }
  if (name == "system::shutdown_system") {
    return http::handle([](http::Exchange& e) { return sys::shutdown_system(e); });
  }
  // Not a system name, so handler_for then tries the app and model groups.
  return std::nullopt;
}

}  // namespace app::api
