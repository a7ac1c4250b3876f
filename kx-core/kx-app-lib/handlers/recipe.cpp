/*
 * Handles the recipe control requests for one user. Run, pause and e-stop go through the app
 * state's recipe operations. When they come from the WebSocket,
 * `handle_emit_recipe_status_to_tcp_client` tells the user's recipe clients over TCP. A run after
 * an e-stop first asks for confirmation; the forced run then replays the chosen device resume
 * actions through the device router before resuming. All bus traffic uses the state's channel
 * sender, and a failed send becomes a `ChannelSend` error.
 */
#include "kx-core/kx-app-lib/handlers/recipe.h"

#include <utility>
#include <vector>

#include "kx-core/kx-app-lib/handlers/utils.h"
#include "kx-core/kx-devices/src/lib/routing.h"
#include "kx-core/kx-events/response/messages.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::handlers::recipe {

using kx_events::events::GlobalEvent;
using kx_events::request::Request;
using kx_types::recipe::RecipeStatus;

namespace {

error::Result<void> broadcast(const kx_events::broadcast::Sender<GlobalEvent>& sender, GlobalEvent event) {
  auto sent = sender.send(std::move(event));
  // The sender's error is wrapped as `ChannelSend` in the events error, which then converts into
  // the app error of the result.
  if (!sent) return std::unexpected(kx_events::error::Error{kx_events::error::ChannelSend{std::move(sent.error())}});
  return {};
}

error::Result<void> broadcast_estop(const kx_events::broadcast::Sender<GlobalEvent>& sender,
                                    common::types::user::UserId user) {
  return broadcast(sender, GlobalEvent::Estop{{user, std::nullopt}});
}

// The notice, the resume and its events: the common end of every run.
error::Result<HandlerResponse> continue_recipe(const HandlerMessage& message, RecipeStatus previous) {
  // The notice is sent before the resume, so if it fails, `resume_recipe` is never called and the
  // recipe keeps its status.
  if (auto sent = handle_emit_recipe_status_to_tcp_client(message.user_id, message.is_websocket, message.state,
                                                          Request::RunRecipe);
      !sent) {
    return std::unexpected(sent.error());
  }
  // `previous` tells the resume which status it starts from; after the device replay,
  // `handle_run_recipe` passes Estopped here.
  return message.state.resume_recipe(message.app_user_id, message.user_id, previous);
}

}  // namespace

error::Result<void> handle_emit_recipe_status_to_tcp_client(common::types::user::UserId user, bool is_websocket,
                                                            const state::AppState& state, Request request) {
  if (!is_websocket) return {};
  const auto payload =
      kx_events::response::to_wire_text(kx_events::response::Response::RecipeStatus,
                                        nlohmann::json(std::string(kx_events::request::to_text(request))).dump());
  return broadcast(state.channels().sender, GlobalEvent::TxTcpSocket{{std::nullopt, user, payload,
                                                                      kx_events::response::Response::RecipeStatus}});
}

error::Result<HandlerResponse> handle_run_recipe(const HandlerMessage& message) {
  auto run = kx_events::request::read_payload<kx_events::request::messages::RunRecipeMessage>(message.request_message);
  if (!run) return std::unexpected(run.error());
  const auto sender = message.state.channels().sender;
  const auto status = message.state.setup(message.user_id).recipe().get_status();
  // Any status other than Estopped goes straight to the notice and the resume, with `force` and
  // `device_ids` unused.
  if (status != RecipeStatus::Estopped) return continue_recipe(message, status);

  auto devices = message.state.get_device_list(message.user_id);
  if (!run->force.value_or(false)) {
    // The first run after an e-stop asks which of the stopped actions to take up again; the
    // recipe stays stopped and is not told.
    const auto confirmation = kx_json::to_text(devices.get_eresume_messages());
    if (auto pushed =
            utils::send_websocket_tx_message(kx_events::response::to_text(kx_events::response::Response::RecipeStatus),
                                             confirmation, message.user_id, sender);
        !pushed) {
      return std::unexpected(pushed.error());
    }
    return HandlerResponse{};
  }

  // Resume actions are produced for the requested device ids. An action that addresses no device,
  // or yields no frames, adds nothing to `routed`.
  const auto actions = devices.execute_eresume(run->device_ids);
  // Every action is routed before anything is sent: one that fails leaves the devices as they are.
  std::vector<std::vector<common::interface::InterfaceMessage>> routed;
  for (const auto& action : actions) {
    auto result = kx_devices::json_to_interface_message(action, devices);
    if (!result) return std::unexpected(result.error());
    if (*result && (*result)->messages) routed.push_back(std::move(*(*result)->messages));
  }
  // Frames go out in action order. A failed send stops the rest, while the frames already sent
  // stay sent and the recipe is not resumed.
  for (const auto& frames : routed) {
    for (const auto& frame : frames) {
      if (auto sent = broadcast(sender, GlobalEvent::SendInterfaceData{frame}); !sent)
        return std::unexpected(sent.error());
    }
  }
  // A default-built RecipeStatusPayload is pushed to the room after the frames and before the
  // resume.
  if (auto pushed = utils::send_websocket_tx_message(
          kx_events::response::to_text(kx_events::response::Response::RecipeStatus),
          kx_json::to_text(kx_types::recipe::RecipeStatusPayload{}), message.user_id, sender);
      !pushed) {
    return std::unexpected(pushed.error());
  }
  return continue_recipe(message, RecipeStatus::Estopped);
}

error::Result<HandlerResponse> handle_pause_recipe(const HandlerMessage& message) {
  // The pause is applied before the notice. If the notice then fails, the recipe stays paused, but
  // the error is returned instead of the ack.
  auto response = message.state.pause_recipe(message.app_user_id, message.user_id);
  if (auto sent = handle_emit_recipe_status_to_tcp_client(message.user_id, message.is_websocket, message.state,
                                                          Request::PauseRecipe);
      !sent) {
    return std::unexpected(sent.error());
  }
  response.ack(Request::PauseRecipe);
  return response;
}

error::Result<HandlerResponse> handle_estop_recipe(const HandlerMessage& message) {
  const auto sender = message.state.channels().sender;
  // The response from the state's e-stop is returned as it is, with no ack added.
  auto response = message.state.estop_recipe(message.app_user_id, message.user_id);
  // One Estop event is broadcast before the notice and another after it. An error from any of the
  // three sends is returned after the state has already e-stopped the recipe.
  if (auto sent = broadcast_estop(sender, message.user_id); !sent) return std::unexpected(sent.error());
  if (auto sent = handle_emit_recipe_status_to_tcp_client(message.user_id, message.is_websocket, message.state,
                                                          Request::EstopRecipe);
      !sent) {
    return std::unexpected(sent.error());
  }
  if (auto sent = broadcast_estop(sender, message.user_id); !sent) return std::unexpected(sent.error());
  return response;
}

error::Result<HandlerResponse> handle_kill_recipe(const HandlerMessage& message) {
  // Delegates wholly to the state; no TCP notice is sent and no ack is added here.
  return message.state.kill_recipe(message.app_user_id, message.user_id);
}

}  // namespace kx_app_lib::handlers::recipe
