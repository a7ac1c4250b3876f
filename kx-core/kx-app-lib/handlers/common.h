#pragma once
// Steps every request handler shares: reading its payload record, broadcasting an event, making a
// response text and starting a detached push task. Each failure comes back as the application
// error variant of the component that failed.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-events/broadcast/broadcast.h"
#include "kx-core/kx-events/events/global_event.h"
#include "kx-core/kx-events/request/messages.h"
#include "kx-core/kx-events/response/messages.h"

namespace kx_app_lib::handlers::detail {

using EventSender = kx_events::broadcast::Sender<kx_events::events::GlobalEvent>;

// The request's payload read as `T`; `Json` with the reader's message when it does not match.
template <class T>
error::Result<T> read_payload(const HandlerMessage& message) {
  auto read = kx_events::request::read_payload<T>(message.request_message);
  if (!read) return std::unexpected(error::Error(std::move(read.error())));
  return std::move(*read);
}

// A sender of the application's bus. The receiving end made with it is dropped at once.
EventSender bus_sender(const state::AppState& state);

// `KxEvents` holding the unsent event when the bus has no receiver left.
error::Result<void> broadcast(const EventSender& sender, kx_events::events::GlobalEvent event);

// The wire text of a response whose data is a JSON value (object keys come out sorted).
error::Result<std::string> response_text(kx_events::response::Response response, nlohmann::json data);

// Runs `task` detached on `executor`; a handler message without an executor (a caller outside
// any runtime) runs it at once, so the push still happens.
void spawn_detached(const boost::asio::any_io_executor& executor, std::function<void()> task);

// Compact text of a value written directly, keys in the value's own order.
std::string data_text(const nlohmann::ordered_json& value);

}  // namespace kx_app_lib::handlers::detail
