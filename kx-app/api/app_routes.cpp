/*
 * Maps the route table names of the app group to their handler functions. A fixed table pairs each
 * name with a function pointer of the common route signature. app_handler_for scans that table and
 * wraps the match with http::handle. handler_for in routes.cpp asks this group only after the auth
 * and system names have not matched.
 */
#include "kx-app/api/app_routes.h"

#include <utility>

#include "kx-core/kx-app-lib/routes/app/containers.h"
#include "kx-core/kx-app-lib/routes/app/devices.h"
#include "kx-core/kx-app-lib/routes/app/params.h"
#include "kx-core/kx-app-lib/routes/app/recipe.h"
#include "kx-core/kx-app-lib/routes/app/setup.h"
#include "kx-core/kx-app-lib/server/http/handler.h"

namespace app::api {

namespace http = kx_app_lib::server::http;

std::optional<http::Handler> app_handler_for(std::string_view name) {
  namespace routes = kx_app_lib::routes::app;
  using Fn = kx_app_lib::error::Result<kx_app_lib::error::HttpResponse> (*)(http::Exchange&);
  // Every function listed must have exactly the Fn signature. A name's prefix need not match the
  // namespace of its function: the factory and sandbox names point into routes::setup.
  static constexpr std::pair<std::string_view, Fn> table[] = {
      {"app::containers::get_container_types", routes::containers::get_container_types},
      {"app::containers::add_container", routes::containers::add_container},
      {"app::devices::get_device_types", routes::devices::get_device_types},
      {"app::devices::add_device", routes::devices::add_device},
      {"app::devices::get_sim_params", routes::devices::get_sim_params},
      {"app::devices::update_sim_params", routes::devices::update_sim_params},
      {"app::factory::load_mock_lab_devices", routes::setup::load_mock_lab_devices},
      {"app::params::get_stored_params", routes::params::get_stored_params},
      {"app::params::get_stored_params_from_request", routes::params::get_stored_params_from_request},
      {"app::recipe::activate_recipe", routes::recipe::activate_recipe},
      {"app::recipe::get_recipe_status", routes::recipe::get_recipe_status},
      {"app::recipe::queue_recipe", routes::recipe::queue_recipe},
      {"app::recipe::get_recipe_data", routes::recipe::get_recipe_data},
      {"app::recipe::recipe_input", routes::recipe::recipe_input},
      {"app::sandbox::update_user_sandbox", routes::setup::update_user_sandbox},
      {"app::setup::activate_setup", routes::setup::activate_setup},
      {"app::setup::get_user_setup", routes::setup::get_user_setup},
      {"app::setup::clear_setup", routes::setup::clear_setup},
  };
  // A linear scan over the eighteen entries. Names are compared whole, so a prefix or a
  // differently cased name matches nothing and the function returns nullopt.
  for (const auto& [key, fn] : table) {
    if (key == name) return http::handle(fn);
  }
  return std::nullopt;
}

}  // namespace app::api
