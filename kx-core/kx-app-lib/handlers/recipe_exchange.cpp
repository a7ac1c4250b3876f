/*
 * Serves a running recipe's prompt and input exchange with its user, keeping each item on the
 * recipe of the requesting user's setup. The set handlers store a payload, the get handlers read
 * it back as wire text, and the do handlers record the user's reply. A do handler reads the
 * pending item's pause flag before it changes that item, then resumes the recipe if the flag was
 * set. Every reply is either an acknowledgement of the request kind, an encoded answer, or an
 * empty response.
 */
#include "kx-core/kx-app-lib/handlers/recipe_exchange.h"

#include <utility>

#include "kx-core/kx-events/response/messages.h"
#include "kx-core/kx-types/recipe/input.h"
#include "kx-core/kx-types/recipe/prompt.h"

namespace kx_app_lib::handlers::recipe {

using kx_events::request::Request;
using kx_events::response::Response;

namespace {

// Builds a response with no answer text that only acknowledges `request`.
HandlerResponse acknowledged(Request request) {
  HandlerResponse response;
  response.ack(request);
  return response;
}

// The data is written as a plain JSON value, so its object keys come out in ascending order.
error::Result<HandlerResponse> answer(Response kind, const nlohmann::ordered_json& data) {
  // Converting the ordered value to a plain json value re-sorts its keys. A failure to build the
  // wire text is passed on, and then no response is made.
  auto text = kx_events::response::to_wire_text(kx_events::response::ResponseMessage{nlohmann::json(data), kind});
  if (!text) return std::unexpected(text.error());
  HandlerResponse response;
  response.response = std::move(*text);
  return response;
}

// Continues the recipe as the answer of a pausing item; no event, and the recipe is not told.
void continue_if_paused_for(const HandlerMessage& message, bool pauses) {
  // The result of resuming is dropped, so a failed resume still ends in the usual acknowledgement.
  if (!pauses) return;
  // resume_recipe without an application user makes no event.
  (void)message.state.resume_recipe(std::nullopt, message.user_id, std::nullopt);
}

}  // namespace

error::Result<HandlerResponse> handle_set_recipe_prompt(const HandlerMessage& message) {
  auto payload = kx_events::request::read_payload<kx_types::recipe::SetRecipePromptMessage>(message.request_message);
  // A payload that cannot be read returns its error before the recipe is touched.
  if (!payload) return std::unexpected(payload.error());
  message.state.setup(message.user_id).recipe().set_prompt(std::move(payload->prompt));
  return acknowledged(Request::SetRecipePrompt);
}

error::Result<HandlerResponse> handle_get_recipe_prompt(const HandlerMessage& message) {
  auto prompt = message.state.setup(message.user_id).recipe().get_prompt();
  // An empty response carries no answer text.
  if (!prompt) return HandlerResponse{};
  return answer(Response::GetRecipePrompt,
                kx_events::response::to_json_value(kx_events::response::GetRecipePromptMessage{std::move(*prompt)}));
}

error::Result<HandlerResponse> handle_do_recipe_prompt(const HandlerMessage& message) {
  const auto recipe = message.state.setup(message.user_id).recipe();
  const auto prompt = recipe.get_prompt();
  // The flag is read before `clear_prompt`, because clearing removes the prompt it is kept on. A
  // missing prompt or an unset flag counts as not pausing.
  const bool pauses = prompt && prompt->pause_recipe.value_or(false);
  recipe.clear_prompt();
  continue_if_paused_for(message, pauses);
  return acknowledged(Request::DoRecipePrompt);
}

error::Result<HandlerResponse> handle_set_recipe_input(const HandlerMessage& message) {
  auto payload = kx_events::request::read_payload<kx_types::recipe::SetRecipeInputMessage>(message.request_message);
  if (!payload) return std::unexpected(payload.error());
  message.state.setup(message.user_id).recipe().set_input(std::move(payload->input));
  return acknowledged(Request::SetRecipeInput);
}

error::Result<HandlerResponse> handle_get_recipe_input(const HandlerMessage& message) {
  auto input = message.state.setup(message.user_id).recipe().get_input();
  // As with the prompt, no pending input gives an empty response rather than an error.
  if (!input) return HandlerResponse{};
  return answer(Response::GetRecipeInput,
                kx_events::response::to_json_value(kx_events::response::GetRecipeInputMessage{std::move(*input)}));
}

error::Result<HandlerResponse> handle_get_recipe_input_value(const HandlerMessage& message) {
  const auto recipe = message.state.setup(message.user_id).recipe();
  // Taken and cleared in one step: an answer arriving meanwhile is either handed over here or
  // refused for want of a pending input, never lost in between.
  auto value = recipe.take_input_value();
  // Unlike the two other get handlers, this one always answers, even with no value. Only a failure
  // to encode the answer turns into an error.
  auto answered = answer(Response::GetRecipeInputValue,
                         kx_events::response::to_json_value(kx_events::response::GetRecipeInputValueMessage{value}));
  return answered;
}

error::Result<HandlerResponse> handle_do_recipe_input(const HandlerMessage& message) {
  auto payload =
      kx_events::request::read_payload<kx_events::request::messages::DoRecipeInputMessage>(message.request_message);
  if (!payload) return std::unexpected(payload.error());
  const auto recipe = message.state.setup(message.user_id).recipe();
  const auto input = recipe.get_input();
  // The pause flag comes from the pending input as it stands when the answer arrives, and is read
  // before the answer is stored.
  const bool pauses = input && input->pause_recipe.value_or(false);
  recipe.set_input_value(payload->value);
  continue_if_paused_for(message, pauses);
  return acknowledged(Request::DoRecipeInput);
}

}  // namespace kx_app_lib::handlers::recipe
