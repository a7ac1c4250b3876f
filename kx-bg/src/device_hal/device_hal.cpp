#include "kx-bg/src/device_hal/device_hal.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kx-bg/src/device_hal/bus_events.h"
#include "kx-bg/src/device_hal/device_data.h"
#include "kx-bg/src/device_hal/pid_tick.h"
#include "kx-bg/src/device_hal/sim_tick.h"
#include "kx-bg/src/device_hal/tcp_request.h"
#include "kx-bg/src/log/log.h"
#include "kx-bg/src/runtime/interval.h"
#include "kx-bg/src/runtime/select.h"
#include "kx-core/common/system/operating_settings.h"

namespace kx_bg::device_hal {

namespace {

namespace asio = boost::asio;

// Bus events the loop handles in a row before it looks at its queue and its ticks again.
constexpr std::size_t kBusEventsPerTurn = 64;

// The events `dispatch` acts on; the others (device data for other tasks, pushes) do not wake it.
bool hal_wants(const GlobalEvent& event) {
  return event.is<GlobalEvent::AddDevice>() || event.is<GlobalEvent::DeleteDevice>() ||
         event.is<GlobalEvent::DeviceRecordableUpdated>() || event.is<GlobalEvent::UserRecordableUpdated>() ||
         event.is<GlobalEvent::Estop>() || event.is<GlobalEvent::MissingDevice>() ||
         event.is<GlobalEvent::RxTcpSocket>() || event.is<GlobalEvent::Shutdown>();
}

asio::awaitable<void> loop(Context context, kx_events::events::GlobalChannels bus, QueueReceiver queue) {
  log::info(log::target::device_hal, "DeviceHal worker starting...");
  const auto& settings = context.state.settings()->settings;
  runtime::Interval sim_tick(*context.clock, std::chrono::milliseconds(common::system::settings::sim_tick_ms(settings)));
  runtime::Interval pid_ticks(*context.clock,
                              std::chrono::milliseconds(common::system::settings::pid_tick_ms(settings)));

  SimFailureLog sim_failures;
  runtime::Fair policy;
  bus.receiver.set_filter(&hal_wants);
  runtime::BusSource<GlobalEvent> events(bus.receiver);
  bool queue_open = true;
  for (;;) {
    runtime::When queued(queue_open, queue);
    auto picked = co_await runtime::select(policy, events, queued, pid_ticks, sim_tick);
    switch (picked.index()) {
      case 0: {
        // Every device records on each simulation tick, so the bus brings its events in bursts:
        // what it already holds is taken here, a bounded number at a time, not one select each.
        std::optional<kx_events::broadcast::RecvResult<GlobalEvent>> received = std::move(std::get<0>(picked));
        for (std::size_t taken = 0; received && taken < kBusEventsPerTurn; ++taken) {
          if (!*received) {
            if ((*received).error().status != kx_events::broadcast::RecvStatus::Lagged) {
              // The bus closes only when the application state is gone: nothing more can come.
              co_return;
            }
            log::lagged(log::target::device_hal, (*received).error());
          } else if (dispatch(context, ***received)) {
            log::info(log::target::device_hal, "DeviceHal worker shutting down...");
            co_return;
          }
          received = events.try_take();
        }
        break;
      }
      case 1: {
        auto& taken = std::get<1>(picked);
        if (!taken) {
          queue_open = false;  // cannot happen while the context holds a sender
          break;
        }
        if (const auto* data = taken->get_if<GlobalEvent::HandleInterfaceData>()) {
          on_interface_data(context, data->messages);
        }
        break;
      }
      case 2:
        pid_tick(context);
        break;
      case 3:
        simulation_tick(context, sim_failures);
        break;
    }
  }
}

}  // namespace

bool dispatch(const Context& context, const GlobalEvent& event) {
  return std::visit(
      [&context](const auto& variant) {
        using E = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<E, GlobalEvent::AddDevice>) {
          on_add_device(context, variant.message);
        } else if constexpr (std::is_same_v<E, GlobalEvent::DeleteDevice>) {
          on_delete_device(context, variant.message);
        } else if constexpr (std::is_same_v<E, GlobalEvent::DeviceRecordableUpdated>) {
          on_device_recordable_updated(context, variant.message);
        } else if constexpr (std::is_same_v<E, GlobalEvent::UserRecordableUpdated>) {
          on_user_recordable_updated(context, variant.message);
        } else if constexpr (std::is_same_v<E, GlobalEvent::Estop>) {
          on_estop(context, variant.message);
        } else if constexpr (std::is_same_v<E, GlobalEvent::MissingDevice>) {
          on_missing_device(context, variant.device_id);
        } else if constexpr (std::is_same_v<E, GlobalEvent::RxTcpSocket>) {
          on_tcp_request(context, variant.message);
        } else if constexpr (std::is_same_v<E, GlobalEvent::Shutdown>) {
          return true;
        }
        // Everything else, device data on the bus included, is for other tasks.
        return false;
      },
      event.value);
}

asio::awaitable<void> DeviceHal::run(kx_app_lib::state::AppState state, kx_events::events::GlobalChannels bus,
                                     QueueReceiver queue, QueueSender queue_sender,
                                     std::shared_ptr<runtime::Clock> clock) {
  auto executor = co_await asio::this_coro::executor;
  Context context{std::move(state), bus.sender, std::move(queue_sender), std::move(clock), executor};
  co_await asio::co_spawn(asio::make_strand(executor), loop(std::move(context), std::move(bus), std::move(queue)),
                          asio::use_awaitable);
}

}  // namespace kx_bg::device_hal
