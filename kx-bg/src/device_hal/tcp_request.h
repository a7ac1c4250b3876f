#pragma once

// The recipe processes' requests (RxTcpSocket): each runs through the TCP path's request
// handlers, and its answer goes back as TxTcpSocket to the requesting client.
// Audit events the handlers queue are not written for requests that come over TCP.

#include <optional>
#include <string>

#include "kx-bg/src/device_hal/context.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"
#include "kx-core/kx-events/events/messages.h"
#include "kx-core/kx-events/request/request.h"

namespace kx_bg::device_hal {

using TcpHandler = kx_app_lib::error::Result<kx_app_lib::handlers::HandlerResponse> (*)(
    const kx_app_lib::handlers::HandlerMessage& message);

// The handler that serves `request` on the TCP path; none for a request the path acknowledges
// without effect.
TcpHandler tcp_handler(kx_events::request::Request request);

// The add_device request: the payload's device added to the requesting user's setup.
kx_app_lib::error::Result<kx_app_lib::handlers::HandlerResponse> handle_tcp_add_device(
    const kx_app_lib::handlers::HandlerMessage& message);

// The answer text of one request; none when its handler failed (the error is logged).
std::optional<std::string> answer_tcp_request(const Context& context,
                                              const kx_events::events::messages::RxTcpSocketMessage& message);

// Answers the request and broadcasts the answer; a handler that throws is logged.
void on_tcp_request(const Context& context, const kx_events::events::messages::RxTcpSocketMessage& message);

}  // namespace kx_bg::device_hal
