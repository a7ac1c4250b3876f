#include "kx-ws/server/push_tasks.h"

#include <random>
#include <variant>

#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kx-core/kx-events/events/global_channels_wait.h"
#include "kx-core/kx-events/response/messages.h"

namespace kx_ws::server {

namespace {

namespace asio = boost::asio;
using common::types::user::UserId;
using kx_events::events::GlobalEvent;

const std::shared_ptr<spdlog::logger>& push_log() {
  static const auto logger = spdlog::default_logger()->clone("kx_ws::server");
  return logger;
}

// Completes when the task is told to stop. It completes without an error even though the stop
// cancels the timer underneath: in `a || b` only a branch that succeeds ends the race, so a stop
// that raised would leave the task waiting on its other branches (the bus, an hour-long tick) and
// keep its frame, and the state it holds, alive past the service's end.
asio::awaitable<void> stop_requested(const StopHandle& stop) {
  if (stop->stopped) co_return;
  co_await stop->wake.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The events `take_event` uses: the rest of the bus (recipe traffic, device commands) would only
// wake the task's thread.
bool recordables_task_wants(const GlobalEvent& event) {
  return event.is<GlobalEvent::DeviceRecordableUpdated>() || event.is<GlobalEvent::UserRecordableUpdated>() ||
         event.is<GlobalEvent::TxWebSocket>();
}

// How many bus events the recordables task takes before it lets the loop run its other work.
constexpr std::size_t kEventsPerTurn = 256;

std::chrono::milliseconds at_least_1ms(std::chrono::milliseconds period) {
  return std::max(period, std::chrono::milliseconds(1));
}

// One event of the bus, applied to the batch or forwarded.
void take_event(const GlobalEvent& event, UserId room, kx_events::response::RecordablesUpdatedPayload& batch,
                const Deliver& deliver) {
  std::visit(
      [&](const auto& alt) {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<T, GlobalEvent::DeviceRecordableUpdated>) {
          if (alt.message.user_id == room) batch.d.push_back(alt.message.data);
        } else if constexpr (std::is_same_v<T, GlobalEvent::UserRecordableUpdated>) {
          if (alt.message.user_id == room) batch.u.insert(batch.u.end(), alt.message.data.begin(), alt.message.data.end());
        } else if constexpr (std::is_same_v<T, GlobalEvent::TxWebSocket>) {
          if (alt.message.user_id == room) deliver(room, alt.message.payload);
        }
      },
      event.value);
}

// The tick ends a period: its batch goes out, unless the period had no events, and the next tick
// is due one period later.
void end_period(std::chrono::steady_clock::time_point& due, std::chrono::milliseconds period, UserId room,
                kx_events::response::RecordablesUpdatedPayload& batch, const Deliver& deliver) {
  due += period;
  if (batch.empty()) return;
  deliver(room, kx_events::response::to_wire_text(kx_events::response::Response::RecordablesUpdated,
                                                  kx_events::response::to_text(batch)));
  batch.clear();
}

}  // namespace

asio::awaitable<void> live_state_task(UserId room, std::chrono::milliseconds period,
                                      std::optional<kx_app_lib::state::AppState> state, Deliver deliver,
                                      StopHandle stop) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now();
  period = at_least_1ms(period);
  while (!stop->stopped) {
    // A due time in the past completes at once: missed ticks come back to back.
    timer.expires_at(due);
    co_await (timer.async_wait(asio::use_awaitable) || stop_requested(stop));
    if (stop->stopped) co_return;
    due += period;
    if (state) {
      const auto users = state->user();
      const auto found = users.find(room);
      if (found == users.end()) {
        push_log()->debug("No user state!");
      } else if (auto live = found->second.to_live_stream(); live) {
        deliver(room, kx_events::response::to_wire_text(kx_events::response::Response::SetupRefreshed, *live));
      } else {
        push_log()->error("Error: {}", kx_app_lib::error::to_string(live.error()));
      }
    }
    push_log()->debug("room {}: tick...", common::types::user::to_string(room));
  }
}

asio::awaitable<void> recordables_task(UserId room, std::optional<kx_app_lib::state::AppState> state,
                                       std::chrono::milliseconds period, Deliver deliver, StopHandle stop) {
  using namespace asio::experimental::awaitable_operators;
  if (!state) co_return;
  auto bus = state->channels();
  bus.receiver.set_filter(&recordables_task_wants);
  kx_events::response::RecordablesUpdatedPayload batch;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now();
  period = at_least_1ms(period);
  std::minstd_rand coin(std::random_device{}());

  // Events taken since this task last let the loop's other work run.
  std::size_t taken_in_a_row = 0;
  while (!stop->stopped) {
    const bool tick_due = std::chrono::steady_clock::now() >= due;
    // Both ready: start with either, so a busy bus cannot starve the tick nor the tick the bus.
    if (tick_due && (coin() & 1U) != 0) {
      end_period(due, period, room, batch, deliver);
      continue;
    }
    // Whatever the bus holds is taken without a wait: every device records once per tick, so the
    // events come in bursts, and a race of the bus, the tick and the stop for each of them cost
    // more than the rest of the service together.
    auto received = bus.try_receive();
    if (received) {
      take_event(**received, room, batch, deliver);
      if (++taken_in_a_row == kEventsPerTurn) {
        // A bus that never runs dry must not keep the rooms and the other push tasks waiting.
        taken_in_a_row = 0;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (stop->stopped) co_return;
      }
      continue;
    }
    taken_in_a_row = 0;
    if (received.error().status == kx_events::broadcast::RecvStatus::Lagged) {
      push_log()->error("Error Lagged({})", received.error().missed);
    } else if (received.error().status == kx_events::broadcast::RecvStatus::Closed) {
      if (!tick_due) {
        timer.expires_at(due);
        co_await (timer.async_wait(asio::use_awaitable) || stop_requested(stop));
        if (stop->stopped) co_return;
      }
      end_period(due, period, room, batch, deliver);
    } else if (tick_due) {
      end_period(due, period, room, batch, deliver);
    } else {
      timer.expires_at(due);
      // The bus wait consumes nothing, so losing the race loses no event.
      // The tick as a tuple: cancelled by the bus winning the race it must not throw.
      co_await (kx_events::events::ready(bus) || timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                stop_requested(stop));
      if (stop->stopped) co_return;
    }
  }
}

}  // namespace kx_ws::server
