#include "kx-bg/src/lib/manager.h"

#include <chrono>
#include <type_traits>
#include <variant>

#include "kx-bg/src/log/log.h"
#include "kx-bg/src/runtime/select.h"

namespace kx_bg {

using kx_events::events::GlobalEvent;

namespace {

// The loop ends on a Shutdown and does nothing for any other event, so no other event wakes it.
bool manager_wants(const GlobalEvent& event) { return event.is<GlobalEvent::Shutdown>(); }

}  // namespace

boost::asio::awaitable<void> manager_loop(kx_events::events::GlobalChannels bus, runtime::Clock& clock,
                                          Interrupt& interrupt) {
  using namespace std::chrono_literals;
  runtime::Fair policy;
  bus.receiver.set_filter(&manager_wants);
  runtime::BusSource<GlobalEvent> events(bus.receiver);
  for (;;) {
    auto picked = co_await runtime::select(policy, events, interrupt);
    if (picked.index() == 1) {
      log::info(log::target::kx_bg, "ctrl-c received...");
      if (auto sent = bus.send(GlobalEvent::Shutdown{}); !sent) {
        log::error(log::target::kx_bg, "Error sending shutdown signal: {}", kx_events::error::debug_string(sent.error()));
      }
      co_await clock.sleep_for(500ms);
      continue;
    }
    auto& received = std::get<0>(picked);
    if (received && (*received)->is<GlobalEvent::Shutdown>()) {
      log::info(log::target::kx_bg, "Exiting manager thread...");
      co_return;
    }
    // The bus cannot close while the runtime holds a sender; should it, nothing more can come.
    if (!received && received.error().status == kx_events::broadcast::RecvStatus::Closed) co_return;
  }
}

}  // namespace kx_bg
