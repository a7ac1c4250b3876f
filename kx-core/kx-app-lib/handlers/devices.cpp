/*
 * Handles one user's device requests against the device list from the app state. A device action
 * is routed into interface frames, which are sent over the event bus. The other requests read a
 * device's record or live values, or relay recordable clears and missing-lab-device notices. Every
 * push goes through the bus sender from `detail::bus_sender`. The device-action push runs later on
 * the request's executor, so it shows the device as it is when the task runs, not when the action
 * was routed. Routing and serialising errors are answered to the caller, while failures inside the
 * detached push are only logged.
 */
#include "kx-core/kx-app-lib/handlers/devices.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "kx-core/kx-app-lib/handlers/common.h"
#include "kx-core/kx-app-lib/handlers/utils.h"
#include "kx-core/kx-devices/src/lib/routing.h"

namespace kx_app_lib::handlers::devices {

namespace {

using kx_events::events::GlobalEvent;
using kx_events::response::Response;

// Logs through a clone of the default logger named after this module, so each warning carries that
// name without renaming the default logger.
void log_warn(const std::string& text) {
  spdlog::default_logger()->clone("kx_app_lib::handlers::devices")->warn("{}", text);
}

// Pushes the device as it is when the task runs. The entry stays write-locked while its record is
// written, as the device runtime holds it while a frame comes in, so the push never shows a
// half-updated device.
void push_device(common::types::user::UserId user, const kx_types::device::DeviceList& devices,
                 const detail::EventSender& sender, std::uint8_t device_id) {
  // An id that is no longer in the list ends the push with nothing sent or logged.
  auto entry = devices.get_mut(device_id);
  if (!entry) return;
  // A serialisation failure can only be logged here, because a detached task has no caller to
  // answer.
  auto text = detail::response_text(Response::GetDevice, kx_types::device::to_value(**entry));
  if (!text) {
    log_warn(error::debug_string(text.error()));
    return;
  }
  // The event goes to the user's WebSocket room, and a failed send is only logged.
  auto sent = detail::broadcast(sender, GlobalEvent::TxWebSocket{{user, std::move(*text)}});
  if (!sent) log_warn(error::debug_string(sent.error()));
}

}  // namespace

error::Result<HandlerResponse> handle_device_action(const HandlerMessage& message) {
  // The lambda below captures `devices` by value, so the detached push works on the same list that
  // routing used.
  const auto devices = message.state.get_device_list(message.user_id);
  // Routing can fail (the error is answered), address no device (an empty optional, answered with
  // an empty response and no ack), or yield the device id, a changed flag and optional frames.
  auto routed = kx_devices::json_to_interface_message(message.request_message.payload, devices);
  if (!routed) return std::unexpected(error::Error(std::move(routed.error())));
  if (!*routed) return HandlerResponse{};

  auto sender = detail::bus_sender(message.state);
  // Because the push is detached, the handler never waits on the device entry's lock. Since it
  // runs later, its order against the frames below is not fixed.
  if ((*routed)->changed) {
    detail::spawn_detached(message.executor, [user = message.user_id, devices, sender,
                                              id = (*routed)->device_id] { push_device(user, devices, sender, id); });
  }
  if ((*routed)->messages) {
    // Frames are moved out and sent in order. The first failed send returns its error: the frames
    // before it are already sent and the ones after it are never sent.
    for (auto& frame : *(*routed)->messages) {
      auto sent = detail::broadcast(sender, GlobalEvent::SendInterfaceData{std::move(frame)});
      if (!sent) return std::unexpected(std::move(sent.error()));
    }
  }
  HandlerResponse response;
  response.ack(kx_events::request::Request::DeviceAction);
  return response;
}

error::Result<HandlerResponse> handle_get_device(const HandlerMessage& message) {
  auto request = detail::read_payload<kx_events::request::messages::GetDeviceMessage>(message);
  if (!request) return std::unexpected(std::move(request.error()));
  const auto devices = message.state.get_device_list(message.user_id);
  auto entry = devices.get(request->device_id);
  // Unlike `push_device`, this lookup uses `get` rather than `get_mut`.
  if (!entry) return HandlerResponse{};
  auto text = detail::response_text(Response::GetDevice, kx_types::device::to_value(**entry));
  if (!text) return std::unexpected(std::move(text.error()));
  // The serialised text is the whole answer, and no audit events are added.
  return HandlerResponse{{}, std::move(*text)};
}

error::Result<HandlerResponse> handle_get_device_live(const HandlerMessage& message) {
  auto request = detail::read_payload<kx_events::request::messages::GetDeviceLiveMessage>(message);
  if (!request) return std::unexpected(std::move(request.error()));
  const auto devices = message.state.get_device_list(message.user_id);
  auto entry = devices.get(request->device_id);
  // An entry whose runtime `device` is empty is answered like an unknown id.
  if (!entry || !(*entry)->device) return HandlerResponse{};
  const kx_events::response::GetDeviceLivePayloadMessage payload{
      request->device_id, message.user_id, nlohmann::json::parse((*entry)->device->into_live().dump())};
  auto response = kx_events::response::to_response_message(payload);
  if (!response) return std::unexpected(error::Error(std::move(response.error())));
  auto text = kx_events::response::to_wire_text(std::move(*response));
  if (!text) return std::unexpected(error::Error(std::move(text.error())));
  return HandlerResponse{{}, std::move(*text)};
}

error::Result<HandlerResponse> handle_clear_device_recordable(const HandlerMessage& message) {
  auto request = detail::read_payload<kx_events::request::messages::ClearDeviceRecordablesMessage>(message);
  if (!request) return std::unexpected(std::move(request.error()));
  auto sent = detail::broadcast(detail::bus_sender(message.state),
                                GlobalEvent::ClearDeviceRecordables{{message.user_id, std::move(*request)}});
  if (!sent) return std::unexpected(std::move(sent.error()));
  return HandlerResponse{};
}

error::Result<HandlerResponse> handle_missing_lab_device(std::uint8_t device_id, const state::AppState& state) {
  // Both the payload's user and the target room are the lab user; no user is taken from a request.
  const auto lab = common::types::user::UserId::lab();
  const auto data =
      detail::data_text(kx_events::response::to_json_value(kx_events::response::MissingLabDevicePayloadMessage{lab, device_id}));
  auto pushed = utils::send_websocket_tx_message("missing_lab_device", data, lab, detail::bus_sender(state));
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  return HandlerResponse{};
}

}  // namespace kx_app_lib::handlers::devices
