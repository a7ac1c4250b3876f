/*
 * Answers requests that recipe processes send over TCP. `answer_tcp_request` trims and parses the
 * text and picks a handler by request name through `tcp_handler`. It runs that handler against the
 * application state and returns either the handler's response text or a plain acknowledgement.
 * `on_tcp_request` sends that answer as TxTcpSocket to the requesting client and catches any
 * exception. Adding a device has its own handler, which builds the add-device event from the
 * payload and the settings and applies it to the requesting user's setup.
 */
#include "kx-bg/src/device_hal/tcp_request.h"

#include <string_view>
#include <utility>

#include "kx-bg/src/device_hal/debug.h"
#include "kx-bg/src/device_hal/task.h"
#include "kx-bg/src/log/log.h"
#include "kx-core/kx-app-lib/handlers/devices.h"
#include "kx-core/kx-app-lib/handlers/params.h"
#include "kx-core/kx-app-lib/handlers/pid.h"
#include "kx-core/kx-app-lib/handlers/process.h"
#include "kx-core/kx-app-lib/handlers/recipe.h"
#include "kx-core/kx-app-lib/handlers/recipe_exchange.h"
#include "kx-core/kx-app-lib/handlers/setup.h"
#include "kx-core/kx-events/events/add_device.h"
#include "kx-core/kx-events/request/messages.h"
#include "kx-core/kx-events/response/messages.h"

namespace kx_bg::device_hal {

namespace {

using kx_events::request::Request;

// Surrounding ASCII whitespace is cut before parsing: " abc\r\n" becomes "abc", and all-whitespace
// text becomes empty.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace

kx_app_lib::error::Result<kx_app_lib::handlers::HandlerResponse> handle_tcp_add_device(
    const kx_app_lib::handlers::HandlerMessage& message) {
  auto request = kx_events::request::read_payload<kx_events::request::messages::AddDeviceMessage>(message.request_message);
  // A payload that does not parse fails the request, and nothing is added.
  if (!request) return std::unexpected(kx_app_lib::error::Error(request.error()));
  auto event = kx_events::events::messages::add_device_from_request(message.user_id, *request,
                                                                    *message.state.settings());
  // The acknowledgement is built only after the device was added; an add_device error becomes the
  // handler's error.
  auto added = message.state.setup(message.user_id).add_device(std::move(event));
  if (!added) return std::unexpected(kx_app_lib::error::Error(added.error()));
  kx_app_lib::handlers::HandlerResponse response;
  response.ack(Request::AddDevice);
  return response;
}

// Requests not listed fall to the default branch, which yields a null handler; answer_tcp_request
// then only acknowledges the name.
TcpHandler tcp_handler(Request request) {
  namespace handlers = kx_app_lib::handlers;
  switch (request) {
    case Request::AddDevice:
      return &handle_tcp_add_device;
    case Request::ClearSetup:
      return &handlers::setup::handle_clear_setup;
    case Request::ClearUserRecordables:
      return &handlers::params::handle_clear_stored_user_params;
    case Request::CreatePidControllers:
      return &handlers::pid::handle_create_pid_controllers;
    case Request::DeletePidControllers:
      return &handlers::pid::handle_remove_pid_controllers;
    case Request::DeviceAction:
      return &handlers::devices::handle_device_action;
    case Request::GetDevice:
      return &handlers::devices::handle_get_device;
    case Request::GetDeviceLive:
      return &handlers::devices::handle_get_device_live;
    case Request::GetSetup:
      return &handlers::setup::handle_get_setup;
    case Request::UpdatePidControllers:
      return &handlers::pid::handle_update_pid_controllers;
    case Request::UpdateUserParams:
      return &handlers::params::handle_update_user_params;
    case Request::UpdateUserRecordables:
      return &handlers::params::handle_update_stored_user_params;
    case Request::GetRecipeInput:
      return &handlers::recipe::handle_get_recipe_input;
    case Request::GetRecipeInputValue:
      return &handlers::recipe::handle_get_recipe_input_value;
    case Request::GetRecipePrompt:
      return &handlers::recipe::handle_get_recipe_prompt;
    case Request::PauseRecipe:
      return &handlers::recipe::handle_pause_recipe;
    case Request::RegisterProcess:
      return &handlers::process::handle_register_process;
    case Request::SetRecipeInput:
      return &handlers::recipe::handle_set_recipe_input;
    case Request::SetRecipePrompt:
      return &handlers::recipe::handle_set_recipe_prompt;
    case Request::UpdateProcess:
      return &handlers::process::handle_update_process_status;
    default:
      return nullptr;
  }
}

std::optional<std::string> answer_tcp_request(const Context& context,
                                              const kx_events::events::messages::RxTcpSocketMessage& message) {
  auto read = kx_events::request::request_message_from_text(trimmed(message.data));
  // Text that does not read as a request message still goes on with an empty request, whose name
  // is then parsed like any other.
  kx_events::request::RequestMessage request = read ? std::move(*read) : kx_events::request::RequestMessage{};
  const std::string name = request.request;

  // This starts as a successful empty response. A name that fails to parse is only logged, and a
  // name without a handler goes straight to the acknowledgement at the end.
  kx_app_lib::error::Result<kx_app_lib::handlers::HandlerResponse> result{kx_app_lib::handlers::HandlerResponse{}};
  auto parsed = kx_events::request::request_from_text(name);
  if (!parsed) {
    log::error(log::target::device_hal, "DeviceHal: GlobalEvent::RxTcpSocket error for msg {}: {}",
               debug_string(message), kx_events::error::debug_string(parsed.error()));
  } else if (auto handler = tcp_handler(*parsed)) {
    // The request is moved into the handler message; `name` was copied out earlier so the
    // acknowledgement below still has it.
    kx_app_lib::handlers::HandlerMessage handler_message{message.user_id, std::nullopt, std::move(request),
                                                         context.state, false, message.client_address,
                                                         message.hub_port, context.executor};
    result = handler(handler_message);
  }
  // A failed handler gets no reply at all; the client sees nothing.
  if (!result) {
    log::error(log::target::device_hal, "{}", kx_app_lib::error::debug_string(result.error()));
    return std::nullopt;
  }
  // The queued audit events are dropped: a recipe process's requests are not audited.
  if (result->response) return std::move(*result->response);
  // Without response text from the handler, the answer is the acknowledgement of the request name
  // as it was sent.
  return kx_events::response::ack(name);
}

void on_tcp_request(const Context& context, const kx_events::events::messages::RxTcpSocketMessage& message) {
  // Answered at once rather than in a task: the handlers work on the state in memory, and the
  // task would run on this same thread anyway, one pass of the loop later and after a copy of
  // the request.
  try {
    auto answer = answer_tcp_request(context, message);
    // nullopt means the error was already logged, so nothing is sent.
    if (!answer) return;
    // The reply is addressed to the client address the request came from.
    kx_events::events::messages::TxTcpSocketMessage reply{message.client_address, message.user_id, std::move(*answer),
                                                          std::nullopt};
    auto sent = send(context.bus, GlobalEvent::TxTcpSocket{std::move(reply)});
    if (!sent) log::error(log::target::device_hal, "{}", kx_events::error::debug_string(sent.error()));
  } catch (...) {
    // Catches everything the handlers or the send throw, so one bad request cannot end the
    // dispatcher loop that calls this directly.
    runtime::detail::log_task_exception("DeviceHal TCP request", std::current_exception());
  }
}

}  // namespace kx_bg::device_hal
