#pragma once
// A user's live setup as a whole: the setup view, clearing it, storing the layout editor's
// drawing, filling the lab with a built-in mock set of devices, and activating a saved setup.
//
// `activate_model` is the activation procedure shared with the recipe activation route: it loads
// a saved row into the live state of the lab user (mode "lab", with device links) or of the
// requesting user (mode "sim"). Its caller has read the body's user, let the guard pass the
// session's user for it, and checked that the row may be read.

#include <cstdint>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-core/kx-app-lib/web/setup/activate.h"
#include "kx-core/kx-entity/activatable_model.h"

namespace kx_app_lib::routes::app::setup {

error::Result<error::HttpResponse> get_user_setup(server::http::Exchange& exchange);
error::Result<error::HttpResponse> clear_setup(server::http::Exchange& exchange);
error::Result<error::HttpResponse> update_user_sandbox(server::http::Exchange& exchange);
// Clears the lab setup: administrators only.
error::Result<error::HttpResponse> load_mock_lab_devices(server::http::Exchange& exchange);
error::Result<error::HttpResponse> activate_setup(server::http::Exchange& exchange);

// Mode "lab" needs an administrator (it drives the lab's hardware); a recipe row kills the
// target's active recipe first, and that kill's audit events go to the job queue.
error::Result<error::HttpResponse> activate_model(const server::http::Exchange& exchange,
                                                  const web::setup::ActivateModelRequestPayload& body,
                                                  const state::AppState& state, kx_entity::ActivatableModel model,
                                                  std::uint64_t user_number, const web::guard::Caller& caller);

// The body's "user_id" as a user number, with the guard's decision on it: `Generic` "Missing
// user_id" for no usable number; the guard's refusal when the session's user may not act for it.
error::Result<std::pair<std::uint64_t, web::guard::Caller>> activation_user(
    const server::http::Exchange& exchange, const web::setup::ActivateModelRequestPayload& body);

}  // namespace kx_app_lib::routes::app::setup
