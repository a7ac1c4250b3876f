/*
 * Parses one text frame of a session into a request. The session's own requests (join, room list,
 * device refresh) go back to the session with their payload. Any other request goes to its
 * handler, which runs in the session's turn, and the log events it returns are queued on the
 * session's job queue. A frame that does not parse, has no handler or whose handler fails yields
 * SessionAction::None. A failure is logged in full and pushed to the room as an "error" message
 * over the app state's bus, with storage details replaced by a generic text.
 */
#include "kx-ws/session/dispatch.h"

#include <spdlog/spdlog.h>

#include "kx-core/kx-app-lib/handlers/connections.h"
#include "kx-core/kx-app-lib/handlers/containers.h"
#include "kx-core/kx-app-lib/handlers/devices.h"
#include "kx-core/kx-app-lib/handlers/params.h"
#include "kx-core/kx-app-lib/handlers/pid.h"
#include "kx-core/kx-app-lib/handlers/recipe.h"
#include "kx-core/kx-app-lib/handlers/recipe_exchange.h"
#include "kx-core/kx-app-lib/handlers/setup.h"
#include "kx-core/kx-events/request/messages.h"
#include "kx-core/kx-events/response/messages.h"

namespace kx_ws::session {

namespace {

namespace handlers = kx_app_lib::handlers;
using kx_events::request::Request;
using Handler = kx_app_lib::error::Result<handlers::HandlerResponse> (*)(const handlers::HandlerMessage&);

// Cloned from the default logger once, under the name kx_ws::session.
const std::shared_ptr<spdlog::logger>& dispatch_log() {
  static const auto logger = spdlog::default_logger()->clone("kx_ws::session");
  return logger;
}

// The handler rows of this server; every other request name is unimplemented here.
Handler handler_for(Request request) {
  // Any request not listed here falls to nullptr. Join, ListRooms and RefreshDevices are not
  // listed; handle_text returns for them before it gets here.
  switch (request) {
    case Request::ClearDeviceRecordables: return handlers::devices::handle_clear_device_recordable;
    case Request::ClearSetup: return handlers::setup::handle_clear_setup;
    case Request::CreateConnections: return handlers::connections::handle_create_connection;
    case Request::CreatePidControllers: return handlers::pid::handle_create_pid_controllers;
    case Request::DeleteConnections: return handlers::setup::handle_delete_connections;
    case Request::DeleteContainers: return handlers::setup::handle_delete_containers;
    case Request::DeleteDevices: return handlers::setup::handle_delete_devices;
    case Request::DeletePidControllers: return handlers::pid::handle_remove_pid_controllers;
    case Request::DeviceAction: return handlers::devices::handle_device_action;
    case Request::DoRecipeInput: return handlers::recipe::handle_do_recipe_input;
    case Request::DoRecipePrompt: return handlers::recipe::handle_do_recipe_prompt;
    case Request::EstopRecipe: return handlers::recipe::handle_estop_recipe;
    case Request::KillRecipe: return handlers::recipe::handle_kill_recipe;
    case Request::PauseRecipe: return handlers::recipe::handle_pause_recipe;
    case Request::RunRecipe: return handlers::recipe::handle_run_recipe;
    case Request::UpdateContainers: return handlers::containers::handle_update_containers;
    case Request::UpdatePidControllers: return handlers::pid::handle_update_pid_controllers;
    case Request::UpdateUserParams: return handlers::params::handle_update_user_params;
    default: return nullptr;
  }
}

// The common errors that hold what the operating system or a file said: an I/O error, and the
// TOML and ZIP libraries' texts, which name files and their contents.
bool common_carries_storage(const common::error::Error& error) {
  // Only these four alternatives count; any other common error is pushed with its debug text.
  return std::holds_alternative<common::error::StdIo>(error.value) ||
         std::holds_alternative<common::error::TomlDe>(error.value) ||
         std::holds_alternative<common::error::TomlSer>(error.value) ||
         std::holds_alternative<common::error::Zip>(error.value);
}

bool carries_storage_details(const kx_app_lib::error::Error& error) {
  namespace app_error = kx_app_lib::error;
  const auto& value = error.value();
  // The app layer's database, I/O, ZIP and CSV errors count outright, as does the database
  // library's own error.
  if (std::holds_alternative<kx_db::Error>(value) || std::holds_alternative<app_error::Database>(value) ||
      std::holds_alternative<app_error::StdIO>(value) || std::holds_alternative<app_error::ZipError>(value) ||
      std::holds_alternative<app_error::Csv>(value)) {
    return true;
  }
  // A common error is examined directly, and so is one wrapped one level down in a kx_types error.
  // Any other variant is pushed with its debug rendering.
  if (const auto* common = std::get_if<common::error::Error>(&value)) return common_carries_storage(*common);
  if (const auto* types = std::get_if<kx_types::error::Error>(&value)) {
    if (const auto* common = std::get_if<common::error::Error>(&types->value)) return common_carries_storage(*common);
  }
  return false;
}

}  // namespace

std::string error_push_data(const kx_app_lib::error::Error& error) {
  // A database error, for one, pushes its variant name followed by "(internal error)" and nothing
  // of its SQL; the log still gets the full text through report_failure.
  if (carries_storage_details(error)) return std::string(error.variant_name()) + "(internal error)";
  return kx_app_lib::error::debug_string(error);
}

void report_failure(const kx_app_lib::error::Error& error, const RequestContext& context) {
  dispatch_log()->error("Response Error: {}", kx_app_lib::error::debug_string(error));
  const auto text = kx_events::response::to_wire_text(kx_events::response::Response::Error,
                                                      nlohmann::json(error_push_data(error)).dump());
  // A failed send is only logged, and the request still ends with no action.
  auto sent = context.state.channels().send(kx_events::events::GlobalEvent::TxWebSocket{
      kx_events::events::messages::TxWebSocketMessage{context.room, text}});
  if (!sent) dispatch_log()->error("{}", kx_events::error::debug_string(sent.error()));
}

Dispatched handle_text(std::string_view text, const RequestContext& context) {
  auto received = kx_events::request::receive_request(text);
  if (!received) {
    dispatch_log()->error("Request Error: {}", kx_events::error::to_string(received.error()));
    // A frame that does not parse is logged and dropped; the session gets no reply and keeps
    // reading.
    return {};
  }
  const auto& message = received->message;
  dispatch_log()->debug("RequestMessage {{ request: {}, payload: {} }}", nlohmann::json(message.request).dump(),
                        message.payload.dump());
  switch (received->request) {
    // The payload is copied out so that the session can act on it after the received message is
    // gone.
    case Request::Join: return {SessionAction::Join, message.payload};
    case Request::ListRooms: return {SessionAction::ListRooms, message.payload};
    case Request::RefreshDevices: return {SessionAction::RefreshDevices, message.payload};
    default: break;
  }
  const auto handler = handler_for(received->request);
  if (handler == nullptr) {
    auto trimmed = std::string(text);
    // Strips leading and trailing whitespace before logging, so "\t{...}\n" is logged as "{...}".
    // For an all-blank frame, find_first_not_of gives npos and the first erase empties the string.
    // find_last_not_of then also gives npos, npos + 1 wraps to 0, and the second erase removes
    // nothing.
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n\f\v"));
    trimmed.erase(trimmed.find_last_not_of(" \t\r\n\f\v") + 1);
    dispatch_log()->error("Unimplemented action: {}", nlohmann::json(trimmed).dump());
    return {};
  }
  const handlers::HandlerMessage handler_message{context.room, context.app_user, message, context.state, true,
                                                 std::nullopt, 0, context.executor};
  // Called synchronously in the session's turn, so the session reads its next frame only after the
  // handler returns.
  auto result = handler(handler_message);
  if (!result) {
    report_failure(result.error(), context);
    return {};
  }
  // Events are queued only after success. A queueing failure is logged but never turns into an
  // error push.
  if (auto queued = result->queue_log_events(context.jobs); !queued) {
    dispatch_log()->error("Error queueing events: {}", kx_app_lib::error::to_string(queued.error()));
  }
  return {};
}

}  // namespace kx_ws::session
