/*
 * Handles one user's parameter requests. Live parameters are written to the state's user-params
 * store and relayed as a TCP event. Stored values are time-stamped and broadcast. Clears are
 * broadcast and then followed by a WebSocket push. All outgoing messages use the app state's bus
 * sender. The clear's push runs on the request's executor, and its failures are logged, not
 * returned.
 */
#include "kx-core/kx-app-lib/handlers/params.h"

#include <chrono>
#include <utility>

#include <spdlog/spdlog.h>

#include "kx-core/kx-app-lib/handlers/common.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::handlers::params {

namespace {

using kx_events::events::GlobalEvent;
using kx_events::response::Response;
namespace messages = kx_events::request::messages;

void log_warn(const std::string& text) {
  spdlog::default_logger()->clone("kx_app_lib::handlers::params")->warn("{}", text);
}

void push_cleared(common::types::user::UserId user, const messages::ClearStoredUserParamsMessage& record,
                  const detail::EventSender& sender) {
  // The request is written back as sorted-key JSON. Failures can only be logged, because the task
  // has no caller.
  auto text = detail::response_text(Response::ClearedUserRecordables, kx_json::to_sorted_value(record));
  if (!text) {
    log_warn(error::debug_string(text.error()));
    return;
  }
  auto sent = detail::broadcast(sender, GlobalEvent::TxWebSocket{{user, std::move(*text)}});
  if (!sent) log_warn(error::debug_string(sent.error()));
}

}  // namespace

error::Result<HandlerResponse> handle_update_user_params(const HandlerMessage& message) {
  auto request = detail::read_payload<messages::UpdateUserParamsMessage>(message);
  if (!request) return std::unexpected(std::move(request.error()));
  // The store is updated before anything is sent, so a later serialisation or send failure still
  // leaves the new values in place.
  message.state.get_user_params(message.user_id).create_or_update_user_params(request->params);

  auto text = detail::response_text(Response::UpdatedUserParams, kx_json::to_sorted_value(request->params));
  if (!text) return std::unexpected(std::move(text.error()));
  auto sent = detail::broadcast(
      detail::bus_sender(message.state),
      GlobalEvent::TxTcpSocket{{std::nullopt, message.user_id, std::move(*text), Response::UpdatedUserParams}});
  if (!sent) return std::unexpected(std::move(sent.error()));
  HandlerResponse response;
  response.ack(kx_events::request::Request::UpdateUserParams);
  return response;
}

error::Result<HandlerResponse> handle_update_stored_user_params(const HandlerMessage& message) {
  auto request = detail::read_payload<messages::UpdateStoredUserParamsMessage>(message);
  if (!request) return std::unexpected(std::move(request.error()));
  // This is milliseconds since the epoch from the host's UTC clock: 1.5 s after the epoch gives
  // 1500. One stamp is shared by every value in the request.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       message.state.host().utc_clock.now().time_since_epoch())
                       .count();
  for (auto& param : request->params) param.timestamp = now;
  auto sent = detail::broadcast(detail::bus_sender(message.state),
                                GlobalEvent::UserRecordableUpdated{{message.user_id, std::move(request->params)}});
  if (!sent) return std::unexpected(std::move(sent.error()));
  HandlerResponse response;
  response.ack(kx_events::request::Request::UpdateUserRecordables);
  return response;
}

error::Result<HandlerResponse> handle_clear_stored_user_params(const HandlerMessage& message) {
  auto request = detail::read_payload<messages::ClearStoredUserParamsMessage>(message);
  if (!request) return std::unexpected(std::move(request.error()));
  auto sender = detail::bus_sender(message.state);
  auto sent = detail::broadcast(sender,
                                GlobalEvent::ClearUserRecordables{{message.user_id, request->all, request->params}});
  if (!sent) return std::unexpected(std::move(sent.error()));
  // The push is spawned only after the broadcast succeeds, so a clear that failed to send is never
  // announced as done.
  detail::spawn_detached(message.executor, [user = message.user_id, record = std::move(*request), sender] {
    push_cleared(user, record, sender);
  });
  return HandlerResponse{};
}

}  // namespace kx_app_lib::handlers::params
