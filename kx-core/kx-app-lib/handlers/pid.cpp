/*
 * Handles one user's PID controller requests. Each request changes the controller list held in the
 * app state, turns the result into a JSON data text and passes it to `deliver`. `deliver` first
 * pushes the text to the user's WebSocket room. It then answers by the request's path: an ack over
 * the WebSocket, or a TxTcpSocket event addressed to the requesting client over TCP. A failure at
 * any step is returned, but changes already made to the list stay.
 */
#include "kx-core/kx-app-lib/handlers/pid.h"

#include <string>
#include <utility>

#include "kx-core/kx-app-lib/handlers/common.h"
#include "kx-core/kx-app-lib/handlers/utils.h"
#include "kx-core/kx-types/pid/controller_list.h"

namespace kx_app_lib::handlers::pid {

namespace {

using kx_events::events::GlobalEvent;
using kx_events::request::Request;
using kx_events::response::Response;
namespace pid_messages = kx_types::pid::messages;

// The common tail: push the data to the room, then answer the path the request came on.
error::Result<HandlerResponse> deliver(const HandlerMessage& message, Response response, Request request,
                                       const std::string& data) {
  auto sender = detail::bus_sender(message.state);
  // A failed room push returns before any answer is built, so neither path is answered.
  auto pushed =
      utils::send_websocket_tx_message(kx_events::response::to_text(response), data, message.user_id, sender);
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  HandlerResponse answer;
  if (message.is_websocket) {
    answer.ack(request);
    return answer;
  }
  // Recipe clients have always received this data as a string holding the JSON text.
  auto text = detail::response_text(response, nlohmann::json(data));
  if (!text) return std::unexpected(std::move(text.error()));
  // This event is addressed to the exact client that sent the request. On this path the returned
  // response carries no answer text, because the data went out as this event.
  auto sent = detail::broadcast(
      sender, GlobalEvent::TxTcpSocket{{message.client_address, message.user_id, std::move(*text), response}});
  if (!sent) return std::unexpected(std::move(sent.error()));
  return answer;
}

// Shared by create and update: both results are written with the created-message JSON over the map
// of controllers keyed by their 16-bit number.
error::Result<std::string> created_text(const std::map<std::uint16_t, kx_types::pid::Controller>& controllers) {
  auto written = kx_types::pid::created_message_json(controllers);
  if (!written) return std::unexpected(error::Error(std::move(written.error())));
  return detail::data_text(*written);
}

}  // namespace

error::Result<HandlerResponse> handle_create_pid_controllers(const HandlerMessage& message) {
  auto request = detail::read_payload<pid_messages::CreatePidControllersMessage>(message);
  if (!request) return std::unexpected(std::move(request.error()));
  const auto setup = message.state.setup(message.user_id);
  // The same setup supplies both the controller list and the devices handed to the insertion.
  auto created = setup.pid().insert_from_create_message(setup.devices(), std::move(*request));
  if (!created) return std::unexpected(error::Error(std::move(created.error())));
  auto data = created_text(*created);
  if (!data) return std::unexpected(std::move(data.error()));
  return deliver(message, Response::CreatedPidControllers, Request::CreatePidControllers, *data);
}

error::Result<HandlerResponse> handle_update_pid_controllers(const HandlerMessage& message) {
  auto request = detail::read_payload<pid_messages::UpdatePidControllersMessage>(message);
  if (!request) return std::unexpected(std::move(request.error()));
  // The update returns a plain map rather than a Result, so there is no error path before
  // serialising.
  const auto updated = message.state.get_pid_controller_list(message.user_id).update_from_create_message(std::move(*request));
  auto data = created_text(updated);
  if (!data) return std::unexpected(std::move(data.error()));
  return deliver(message, Response::UpdatedPidControllers, Request::UpdatePidControllers, *data);
}

error::Result<HandlerResponse> handle_remove_pid_controllers(const HandlerMessage& message) {
  auto request = detail::read_payload<pid_messages::DeleteControllersMessage>(message);
  if (!request) return std::unexpected(std::move(request.error()));
  const auto removed = message.state.get_pid_controller_list(message.user_id).remove_from_delete_message(std::move(*request));
  // The deletion data is built inline, because `deleted_message_json` returns a value rather than
  // a Result.
  return deliver(message, Response::DeletedPidControllers, Request::DeletePidControllers,
                 detail::data_text(kx_types::pid::deleted_message_json(removed)));
}

}  // namespace kx_app_lib::handlers::pid
