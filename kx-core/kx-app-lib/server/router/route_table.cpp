#include "kx-core/kx-app-lib/server/router/route_table.h"

#include <array>

namespace kx_app_lib::server::router {

namespace {

// The handlers that read only the live state in memory and the route guard's account data.
constexpr Blocking kMemoryOnly = Blocking::No;

// Scopes are written as the front-end's paths have always been registered: the auth and app
// groups with a leading "/", the others without (matched alike).
constexpr std::array kRoutes{
    RouteRow{"/api/auth", "/login", "POST", "auth::login", ""},
    RouteRow{"/api/auth", "/logout", "POST", "auth::logout", ""},
    RouteRow{"/api/auth", "/password/reset", "POST", "auth::reset_user_password", ""},
    RouteRow{"/api/auth", "/password/reset", "GET", "auth::reset_user_password_request", ""},
    RouteRow{"/api/auth", "/register", "POST", "auth::register", ""},
    RouteRow{"/api/auth", "/registration/code", "POST", "auth::access_registration", ""},

    RouteRow{"/api/app/containers", "/types", "GET", "app::containers::get_container_types", "", kMemoryOnly},
    RouteRow{"/api/app/container", "/create/{user_id}", "POST", "app::containers::add_container", ""},
    RouteRow{"/api/app/devices", "/types", "GET", "app::devices::get_device_types", "", kMemoryOnly},
    RouteRow{"/api/app/device", "/add/{user_id}", "POST", "app::devices::add_device", ""},
    RouteRow{"/api/app/device", "/sim/{user_id}", "GET", "app::devices::get_sim_params", "", kMemoryOnly},
    RouteRow{"/api/app/device", "/sim/{user_id}", "POST", "app::devices::update_sim_params", ""},
    RouteRow{"/api/app/factory", "/mock/{mock_setup}", "GET", "app::factory::load_mock_lab_devices", ""},
    RouteRow{"/api/app/params", "/{user_id}", "GET", "app::params::get_stored_params", "", kMemoryOnly},
    RouteRow{"/api/app/params", "/{user_id}", "POST", "app::params::get_stored_params_from_request", ""},
    RouteRow{"/api/app/recipe", "/activate", "POST", "app::recipe::activate_recipe", ""},
    RouteRow{"/api/app/recipe", "/status", "GET", "app::recipe::get_recipe_status", "", kMemoryOnly},
    RouteRow{"/api/app/recipe", "/queue/{user_id}", "POST", "app::recipe::queue_recipe", ""},
    RouteRow{"/api/app/recipe", "/data/{user_id}", "POST", "app::recipe::get_recipe_data", ""},
    RouteRow{"/api/app/recipe", "/input/{user_id}", "POST", "app::recipe::recipe_input", ""},
    RouteRow{"/api/app/sandbox", "/{user_id}/update", "POST", "app::sandbox::update_user_sandbox", ""},
    RouteRow{"/api/app/setup", "/activate", "POST", "app::setup::activate_setup", ""},
    RouteRow{"/api/app/setup", "/{user_id}", "GET", "app::setup::get_user_setup", "", kMemoryOnly},
    RouteRow{"/api/app/setup", "/clear/{user_id}", "POST", "app::setup::clear_setup", ""},

    RouteRow{"api/system", "/libraries", "GET", "system::get_local_lib_hierarchy", ""},
    RouteRow{"api/system", "/libraries/upload", "POST", "system::update_local_lib", ""},
    RouteRow{"api/system", "/libraries/delete", "POST", "system::delete_from_local_lib", ""},
    RouteRow{"api/system", "/libraries/file", "GET", "system::get_local_lib_file", ""},
    RouteRow{"api/system", "/logs", "GET", "system::get_system_logs", ""},
    RouteRow{"api/system", "/logs/batch", "POST", "system::redirect_to_batch_modify", "batch_modify_system_logs"},
    RouteRow{"api/system", "/logs/download", "GET", "system::redirect_to_download", "download_system_logs"},
    RouteRow{"api/system", "/application/quit", "POST", "system::quit_application", ""},
    RouteRow{"api/system", "/application/restart", "POST", "system::restart_application", ""},
    RouteRow{"api/system", "/application/settings", "POST", "system::update_application_settings", ""},
    RouteRow{"api/system", "/application/update/source", "POST", "system::update_application_from_source", ""},
    RouteRow{"api/system", "/python/package/upload", "POST", "system::upload_python_package", ""},
    RouteRow{"api/system", "/python/packages", "GET", "system::get_installed_python_packages", ""},
    RouteRow{"api/system", "/networks/available", "GET", "system::get_available_networks", ""},
    RouteRow{"api/system", "/networks/connect", "POST", "system::connect_to_wifi_network", ""},
    RouteRow{"api/system", "/datetime/update", "POST", "system::update_datetime", ""},
    RouteRow{"api/system", "/admin/password/reset", "POST", "system::reset_admin_password", ""},
    RouteRow{"api/system", "/shutdown", "POST", "system::shutdown_system", ""},
    RouteRow{"api/system", "/restart", "POST", "system::restart_system", ""},
    RouteRow{"api/system", "", "GET", "system::get_system", ""},

    RouteRow{"api/users/{user_id}", "/{models}", "GET", "users::models::get_users_models", ""},
    RouteRow{"api/users/{user_id}", "/{models}", "POST", "users::models::update_users_models", ""},
    RouteRow{"api/users/{user_id}", "/{models}/save", "POST", "users::models::save_users_model", ""},
    RouteRow{"api/users/{user_id}", "/{models}/save/{model_id}", "POST", "users::models::save_users_model", ""},
    RouteRow{"api/users/{user_id}", "/{models}/batch", "POST", "users::models::batch_modify_users_models",
             "batch_modify_users_models"},
    RouteRow{"api/users/{user_id}", "/{models}/download", "GET", "response::models::download_users_models",
             "download_users_models"},
    RouteRow{"api/users/{user_id}", "/{models}/upload", "POST", "users::models::upload_users_models", ""},
    RouteRow{"api/users/{user_id}", "/{models}/{model_id}", "GET", "users::models::get_users_model", ""},
    RouteRow{"api/users", "", "GET", "users::get_users", ""},

    RouteRow{"api", "/{models}", "GET", "models::get_public_models", ""},
    RouteRow{"api", "/{models}/{model_id}", "GET", "models::get_model", ""},
};

}  // namespace

std::span<const RouteRow> api_routes() { return kRoutes; }

}  // namespace kx_app_lib::server::router
