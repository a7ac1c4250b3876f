#include "kx-core/kx-app-lib/server/router/route_table.h"

#include <array>

#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-core/kx-app-lib/web/request/multipart.h"

namespace kx_app_lib::server::router {

namespace {

// The handlers that read only the live state in memory and the route guard's account data.
constexpr Blocking kMemoryOnly = Blocking::No;

using web::guard::Permission;

// The routes a client uses before it has a session, and those that read no body at all: a small
// body is all they take.
constexpr HeadRule kOpen{Access::Open, std::nullopt, kSmallBodyLimit};
constexpr HeadRule kLogin{Access::Login, std::nullopt, kJsonBodyLimit};
constexpr HeadRule kPathUser{Access::PathUser, std::nullopt, kJsonBodyLimit};
constexpr HeadRule kAdmin{Access::Admin, std::nullopt, kJsonBodyLimit};
constexpr HeadRule kLibraries{Access::Admin, Permission::ModifyLibraries, kJsonBodyLimit};
constexpr HeadRule kDatetime{Access::Admin, Permission::ModifyHubDatetime, kJsonBodyLimit};
// A small form holds the data of its parts whole, at most the JSON body limit; the boundaries and
// part heads come on top of that.
constexpr std::size_t kSmallFormBodyLimit = 8 * 1024 * 1024;
static_assert(kSmallFormBodyLimit > kJsonBodyLimit);
constexpr HeadRule kPathUserForm{Access::PathUser, std::nullopt, kSmallFormBodyLimit};
// The chunked-upload form refuses a body larger than this as it arrives; the head says so first.
constexpr std::size_t kUploadFormBodyLimit = web::request::multipart::FormLimits{}.total;
constexpr HeadRule kApplicationUpload{Access::Admin, Permission::UpdateApplication, kUploadFormBodyLimit};
constexpr HeadRule kPythonUpload{Access::Admin, Permission::ModifyLibraries, kUploadFormBodyLimit};
// The library upload writes each part to its file as it comes, so memory sets it no limit; 1 GiB
// is more than a library of recipe modules and their data ever needs in one upload, and bounds
// how long a client that keeps up the rate floor may hold a streamed thread.
constexpr std::size_t kLibraryBodyLimit = std::size_t{1} << 30;
constexpr HeadRule kLibraryUpload{Access::Admin, Permission::ModifyLibraries, kLibraryBodyLimit};

// Scopes are written as the front-end's paths have always been registered: the auth and app
// groups with a leading "/", the others without (matched alike).
constexpr std::array kRoutes{
    RouteRow{"/api/auth", "/login", "POST", "auth::login", "", Blocking::Yes, kOpen},
    RouteRow{"/api/auth", "/logout", "POST", "auth::logout", "", Blocking::Yes, kOpen},
    RouteRow{"/api/auth", "/password/reset", "POST", "auth::reset_user_password", "", Blocking::Yes, kOpen},
    RouteRow{"/api/auth", "/password/reset", "GET", "auth::reset_user_password_request", "", Blocking::Yes, kOpen},
    RouteRow{"/api/auth", "/register", "POST", "auth::register", "", Blocking::Yes, kOpen},
    RouteRow{"/api/auth", "/registration/code", "POST", "auth::access_registration", "", Blocking::Yes, kOpen},

    RouteRow{"/api/app/containers", "/types", "GET", "app::containers::get_container_types", "", kMemoryOnly, kOpen},
    RouteRow{"/api/app/container", "/create/{user_id}", "POST", "app::containers::add_container", "",
             Blocking::Yes, kPathUser},
    RouteRow{"/api/app/devices", "/types", "GET", "app::devices::get_device_types", "", kMemoryOnly, kOpen},
    RouteRow{"/api/app/device", "/add/{user_id}", "POST", "app::devices::add_device", "", Blocking::Yes, kPathUser},
    RouteRow{"/api/app/device", "/sim/{user_id}", "GET", "app::devices::get_sim_params", "", kMemoryOnly, kPathUser},
    RouteRow{"/api/app/device", "/sim/{user_id}", "POST", "app::devices::update_sim_params", "",
             Blocking::Yes, kPathUser},
    RouteRow{"/api/app/factory", "/mock/{mock_setup}", "GET", "app::factory::load_mock_lab_devices", "",
             Blocking::Yes, kAdmin},
    RouteRow{"/api/app/params", "/{user_id}", "GET", "app::params::get_stored_params", "", kMemoryOnly, kPathUser},
    RouteRow{"/api/app/params", "/{user_id}", "POST", "app::params::get_stored_params_from_request", "",
             Blocking::Yes, kPathUser},
    RouteRow{"/api/app/recipe", "/activate", "POST", "app::recipe::activate_recipe", "", Blocking::Yes, kLogin},
    RouteRow{"/api/app/recipe", "/status", "GET", "app::recipe::get_recipe_status", "", kMemoryOnly, kLogin},
    RouteRow{"/api/app/recipe", "/queue/{user_id}", "POST", "app::recipe::queue_recipe", "", Blocking::Yes, kPathUser},
    RouteRow{"/api/app/recipe", "/data/{user_id}", "POST", "app::recipe::get_recipe_data", "",
             Blocking::Yes, kPathUser},
    RouteRow{"/api/app/recipe", "/input/{user_id}", "POST", "app::recipe::recipe_input", "",
             Blocking::Yes, kPathUserForm},
    RouteRow{"/api/app/sandbox", "/{user_id}/update", "POST", "app::sandbox::update_user_sandbox", "",
             Blocking::Yes, kPathUser},
    RouteRow{"/api/app/setup", "/activate", "POST", "app::setup::activate_setup", "", Blocking::Yes, kLogin},
    RouteRow{"/api/app/setup", "/{user_id}", "GET", "app::setup::get_user_setup", "", kMemoryOnly, kPathUser},
    RouteRow{"/api/app/setup", "/clear/{user_id}", "POST", "app::setup::clear_setup", "", Blocking::Yes, kPathUser},

    RouteRow{"api/system", "/libraries", "GET", "system::get_local_lib_hierarchy", "", Blocking::Yes, kLogin},
    RouteRow{"api/system", "/libraries/upload", "POST", "system::update_local_lib", "", Blocking::Yes, kLibraryUpload},
    RouteRow{"api/system", "/libraries/delete", "POST", "system::delete_from_local_lib", "", Blocking::Yes, kLibraries},
    RouteRow{"api/system", "/libraries/file", "GET", "system::get_local_lib_file", "", Blocking::Yes, kLogin},
    RouteRow{"api/system", "/logs", "GET", "system::get_system_logs", "", Blocking::Yes, kAdmin},
    RouteRow{"api/system", "/logs/batch", "POST", "system::redirect_to_batch_modify", "batch_modify_system_logs",
             Blocking::Yes, kLogin},
    RouteRow{"api/system", "/logs/download", "GET", "system::redirect_to_download", "download_system_logs",
             Blocking::Yes, kLogin},
    RouteRow{"api/system", "/application/quit", "POST", "system::quit_application", "", Blocking::Yes, kAdmin},
    RouteRow{"api/system", "/application/restart", "POST", "system::restart_application", "", Blocking::Yes, kAdmin},
    RouteRow{"api/system", "/application/settings", "POST", "system::update_application_settings", "",
             Blocking::Yes, kAdmin},
    RouteRow{"api/system", "/application/update/source", "POST", "system::update_application_from_source", "",
             Blocking::Yes, kApplicationUpload},
    RouteRow{"api/system", "/python/package/upload", "POST", "system::upload_python_package", "",
             Blocking::Yes, kPythonUpload},
    RouteRow{"api/system", "/python/packages", "GET", "system::get_installed_python_packages", "",
             Blocking::Yes, kAdmin},
    RouteRow{"api/system", "/networks/available", "GET", "system::get_available_networks", "", Blocking::Yes, kAdmin},
    RouteRow{"api/system", "/networks/connect", "POST", "system::connect_to_wifi_network", "", Blocking::Yes, kAdmin},
    RouteRow{"api/system", "/datetime/update", "POST", "system::update_datetime", "", Blocking::Yes, kDatetime},
    RouteRow{"api/system", "/admin/password/reset", "POST", "system::reset_admin_password", "", Blocking::Yes, kOpen},
    RouteRow{"api/system", "/shutdown", "POST", "system::shutdown_system", "", Blocking::Yes, kAdmin},
    RouteRow{"api/system", "/restart", "POST", "system::restart_system", "", Blocking::Yes, kAdmin},
    RouteRow{"api/system", "", "GET", "system::get_system", "", Blocking::Yes, kAdmin},

    RouteRow{"api/users/{user_id}", "/{models}", "GET", "users::models::get_users_models", "",
             Blocking::Yes, kPathUser},
    RouteRow{"api/users/{user_id}", "/{models}", "POST", "users::models::update_users_models", "",
             Blocking::Yes, kPathUser},
    RouteRow{"api/users/{user_id}", "/{models}/save", "POST", "users::models::save_users_model", "",
             Blocking::Yes, kPathUser},
    RouteRow{"api/users/{user_id}", "/{models}/save/{model_id}", "POST", "users::models::save_users_model", "",
             Blocking::Yes, kPathUser},
    RouteRow{"api/users/{user_id}", "/{models}/batch", "POST", "users::models::batch_modify_users_models",
             "batch_modify_users_models", Blocking::Yes, kPathUser},
    RouteRow{"api/users/{user_id}", "/{models}/download", "GET", "response::models::download_users_models",
             "download_users_models", Blocking::Yes, kPathUser},
    RouteRow{"api/users/{user_id}", "/{models}/upload", "POST", "users::models::upload_users_models", "",
             Blocking::Yes, kPathUserForm},
    RouteRow{"api/users/{user_id}", "/{models}/{model_id}", "GET", "users::models::get_users_model", "",
             Blocking::Yes, kPathUser},
    RouteRow{"api/users", "", "GET", "users::get_users", "", Blocking::Yes, kAdmin},

    RouteRow{"api", "/{models}", "GET", "models::get_public_models", "", Blocking::Yes, kOpen},
    RouteRow{"api", "/{models}/{model_id}", "GET", "models::get_model", "", Blocking::Yes, kOpen},
};

}  // namespace

std::span<const RouteRow> api_routes() { return kRoutes; }

}  // namespace kx_app_lib::server::router
