#pragma once
// The prompt and input exchange between a running recipe (over TCP: set, get, read the answer)
// and its user (over the WebSocket: answer). An item marked to pause the recipe continues it when
// answered.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"

namespace kx_app_lib::handlers::recipe {

error::Result<HandlerResponse> handle_set_recipe_prompt(const HandlerMessage& message);
// No answer text while no prompt is pending: the recipe client then gets the acknowledgement.
error::Result<HandlerResponse> handle_get_recipe_prompt(const HandlerMessage& message);
error::Result<HandlerResponse> handle_do_recipe_prompt(const HandlerMessage& message);

error::Result<HandlerResponse> handle_set_recipe_input(const HandlerMessage& message);
error::Result<HandlerResponse> handle_get_recipe_input(const HandlerMessage& message);
// Hands over the answer ({"value": … or null}) and ends the pending input in the same step.
error::Result<HandlerResponse> handle_get_recipe_input_value(const HandlerMessage& message);
error::Result<HandlerResponse> handle_do_recipe_input(const HandlerMessage& message);

}  // namespace kx_app_lib::handlers::recipe
