#pragma once
// Requests on one user's parameters: setting live values, recording values, clearing recorded
// values.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"

namespace kx_app_lib::handlers::params {

// Creates or replaces each parameter by name, tells the user's recipe clients registered for
// "updated_user_params" (whichever path the request came on), and acknowledges.
error::Result<HandlerResponse> handle_update_user_params(const HandlerMessage& message);
// Stamps every value with the time of handling (a stamp in the request is replaced) and
// broadcasts them for the device runtime to record; acknowledges.
error::Result<HandlerResponse> handle_update_stored_user_params(const HandlerMessage& message);
// Broadcasts ClearUserRecordables; a detached task then pushes "cleared_user_recordables" with
// the request written back. No answer.
error::Result<HandlerResponse> handle_clear_stored_user_params(const HandlerMessage& message);

}  // namespace kx_app_lib::handlers::params
