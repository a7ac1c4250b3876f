#pragma once
// A user's recipe over HTTP: start (queue) it, activate a saved recipe, its status, the new output
// of its log and output files, and a CSV file as the answer to a pending recipe input. Every route
// acts for a user the route guard has passed; recipe code sent with a queue request also needs
// the right to modify recipes, since the hub runs it.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::app::recipe {

error::Result<error::HttpResponse> queue_recipe(server::http::Exchange& exchange);
error::Result<error::HttpResponse> activate_recipe(server::http::Exchange& exchange);
error::Result<error::HttpResponse> get_recipe_status(server::http::Exchange& exchange);
error::Result<error::HttpResponse> get_recipe_data(server::http::Exchange& exchange);
error::Result<error::HttpResponse> recipe_input(server::http::Exchange& exchange);

// Whether a part is a CSV file: it names a file and its media type is text/csv (any case,
// parameters allowed).
bool is_csv_file_part(const std::optional<std::string>& filename, const std::optional<std::string>& content_type);

}  // namespace kx_app_lib::routes::app::recipe
