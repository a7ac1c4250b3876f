#pragma once
// Fixtures of the request-handler tests: a state, a receiver on its bus that collects what the
// handlers broadcast, and handler messages for either request path.

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-events/events/global_event.h"

namespace kx_app_lib::testing {

using kx_events::events::GlobalEvent;

struct HandlerHarness : StateHarness {
  HandlerHarness() : StateHarness(common::system::SystemSettings::defaults(), 1024), bus(state.channels()) {}

  // A request of `user` with `payload`; on the TCP path from the client 127.0.0.1:4000. Detached
  // tasks go to `io` and run when the test runs it.
  handlers::HandlerMessage message(common::types::user::UserId user, std::string request, nlohmann::json payload,
                                   bool websocket) {
    std::optional<kx_events::events::messages::SocketAddress> client;
    if (!websocket) client = kx_events::events::messages::SocketAddress{"127.0.0.1", 4000};
    return {user, std::nullopt, {std::move(request), std::move(payload)}, state, websocket, client, 0,
            io.get_executor()};
  }

  // Runs the detached tasks, then every event broadcast since the last call, in bus order.
  std::vector<GlobalEvent> events() {
    io.restart();
    io.run();
    std::vector<GlobalEvent> out;
    for (;;) {
      auto received = bus.try_receive();
      if (!received) break;
      out.push_back(**received);
    }
    return out;
  }

  boost::asio::io_context io;
  kx_events::events::GlobalChannels bus;
};

// The pushes to a user's room among `events`, as (user text, payload).
inline std::vector<std::pair<std::string, std::string>> pushes(const std::vector<GlobalEvent>& events) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& event : events) {
    if (const auto* push = event.get_if<GlobalEvent::TxWebSocket>()) {
      out.emplace_back(common::types::user::to_string(push->message.user_id), push->message.payload);
    }
  }
  return out;
}

// The name of each event, for checking the order on the bus.
inline std::vector<std::string> names(const std::vector<GlobalEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.emplace_back(kx_events::events::name_of(event));
  return out;
}

}  // namespace kx_app_lib::testing
