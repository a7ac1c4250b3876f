#include "kx-core/kx-app-lib/handlers/setup.h"

#include <utility>

#include "kx-core/kx-app-lib/handlers/common.h"
#include "kx-core/kx-app-lib/handlers/utils.h"

namespace kx_app_lib::handlers::setup {

namespace {

namespace messages = kx_events::request::messages;
namespace response = kx_events::response;

// Deletes each id in order with `remove`, reports them all with the session's time stamp as read
// afterwards, and pushes that as `kind`.
template <class Request, class Payload, class Ids, class Remove>
error::Result<HandlerResponse> delete_each(const HandlerMessage& message, std::string_view kind, Ids Payload::*reported,
                                           Remove remove) {
  auto request = detail::read_payload<Request>(message);
  if (!request) return std::unexpected(std::move(request.error()));
  Payload payload;
  for (const auto id : request->ids) remove(id);
  // Every listed id is reported, also an absent or repeated one: the front-end drops what it
  // asked to drop.
  (payload.*reported).assign(request->ids.begin(), request->ids.end());
  payload.session_timestamp = message.state.get_session_timestamp(message.user_id);
  const auto data = detail::data_text(response::to_json_value(payload));
  auto pushed =
      utils::send_websocket_tx_message(kind, data, message.user_id, detail::bus_sender(message.state));
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  return HandlerResponse{};
}

}  // namespace

error::Result<HandlerResponse> handle_get_setup(const HandlerMessage& message) {
  const auto small = message.state.setup(message.user_id).small();
  // Built as a value: every object's keys come out sorted, as the recipe clients read them.
  auto text = detail::response_text(response::Response::GetSetup,
                                    nlohmann::json::parse(detail::data_text(small.to_json())));
  if (!text) return std::unexpected(std::move(text.error()));
  return HandlerResponse{{}, std::move(*text)};
}

error::Result<HandlerResponse> handle_clear_setup(const HandlerMessage& message) {
  message.state.clear_setup(message.user_id);
  HandlerResponse answer;
  answer.ack(kx_events::request::Request::ClearSetup);
  return answer;
}

error::Result<HandlerResponse> handle_delete_devices(const HandlerMessage& message) {
  return delete_each<messages::DeleteDevicesMessage, response::DeletedDevicesPayloadMessage>(
      message, "deleted_devices", &response::DeletedDevicesPayloadMessage::device_ids, [&](std::uint8_t id) { message.state.delete_device(message.user_id, id); });
}

error::Result<HandlerResponse> handle_delete_connections(const HandlerMessage& message) {
  return delete_each<messages::DeleteConnectionsMessage, response::DeletedConnectionsPayloadMessage>(
      message, "deleted_connections", &response::DeletedConnectionsPayloadMessage::connection_ids,
      [&](std::uint64_t id) { message.state.delete_connection(message.user_id, id); });
}

error::Result<HandlerResponse> handle_delete_containers(const HandlerMessage& message) {
  return delete_each<messages::DeleteContainersMessage, response::DeletedContainersPayloadMessage>(
      message, "deleted_containers", &response::DeletedContainersPayloadMessage::container_ids,
      [&](std::uint64_t id) { message.state.delete_container(message.user_id, id); });
}

}  // namespace kx_app_lib::handlers::setup
