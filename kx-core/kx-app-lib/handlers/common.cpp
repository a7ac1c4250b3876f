/*
 * Shared handler steps that turn failures from the event bus and the response encoder into
 * application errors.
 */
#include "kx-core/kx-app-lib/handlers/common.h"

#include <boost/asio/post.hpp>

#include "kx-core/kx-json/json.h"

namespace kx_app_lib::handlers::detail {

EventSender bus_sender(const state::AppState& state) { return state.channels().sender; }

error::Result<void> broadcast(const EventSender& sender, kx_events::events::GlobalEvent event) {
  auto sent = sender.send(std::move(event));
  // A failed send is wrapped as a ChannelSend event error, so the caller sees the KxEvents
  // variant.
  if (!sent) return std::unexpected(kx_events::error::Error{kx_events::error::ChannelSend{std::move(sent.error())}});
  return {};
}

error::Result<std::string> response_text(kx_events::response::Response response, nlohmann::json data) {
  auto text = kx_events::response::to_wire_text(kx_events::response::ResponseMessage{std::move(data), response});
  if (!text) return std::unexpected(error::Error(std::move(text.error())));
  return std::move(*text);
}

void spawn_detached(const boost::asio::any_io_executor& executor, std::function<void()> task) {
  // An empty executor runs the task right here, on the caller's thread, before this returns.
  if (executor) {
    boost::asio::post(executor, std::move(task));
  } else {
    task();
  }
}

std::string data_text(const nlohmann::ordered_json& value) { return kx_json::compact_text(value); }

}  // namespace kx_app_lib::handlers::detail
