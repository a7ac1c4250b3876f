#include "kx-bg/src/lib/run.h"

#include <csignal>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kx-bg/src/bg/worker.h"
#include "kx-bg/src/comm/can/mod.h"
#include "kx-bg/src/device_hal/device_hal.h"
#include "kx-bg/src/lib/manager.h"
#include "kx-bg/src/runtime/queue.h"
#include "kx-bg/src/runtime/spawn.h"
#include "kx-bg/src/tcp/server.h"

namespace kx_bg {

namespace asio = boost::asio;
using kx_events::events::GlobalEvent;

asio::awaitable<std::expected<void, std::error_code>> run(kx_app_lib::state::AppState state,
                                                          std::shared_ptr<runtime::Clock> clock,
                                                          std::shared_ptr<Interrupt> interrupt,
                                                          comm::serial::SerialPlatform serial,
                                                          std::shared_ptr<comm::can::CanPort> can,
                                                          std::optional<pal::PalPlatform> pal) {
  auto executor = co_await asio::this_coro::executor;

  // The recipe socket is bound first, as before, so that its line leads the log; a port that
  // cannot be bound yet holds up nothing else (see the first task below).
  const auto listener = tcp::server::recipe_listener(state);
  auto server = co_await tcp::server::Server::create(state);
  if (server) kx_util::listen::log_listening(listener);

  auto queue = runtime::queue::open<GlobalEvent>(executor, device_runtime_queue_capacity);
  // A non-zero capacity always opens. (No structured binding: GCC 12 keeps its hidden object
  // off the coroutine frame, so the names dangle after the first suspension.)
  auto queue_tx = std::move(queue->first);
  auto queue_rx = std::move(queue->second);

  // The long-running tasks, in their start order. Each gets its own bus handle (a sender and a
  // receiver subscribed now), ends by itself on Shutdown and reports its own failures.
  // 1. TCP socket server for recipe processes; one that could not bind binds again every second
  //    while the others run (users log in and devices tick meanwhile).
  if (server) {
    runtime::spawn(executor, "TCP socket server", tcp::server::Server::run(std::move(*server), state.channels()));
  } else {
    kx_util::listen::BindFailures failures{.listener = listener};
    kx_util::listen::log_failure(failures, server.error(), clock->now());
    runtime::spawn(executor, "TCP socket server",
                   tcp::server::Server::run_once_bound(state, state.channels(), clock, std::move(failures)));
  }
  // 2. CAN communication manager (logs its own start failure).
  if (!can) can = comm::can::host_can_port(executor);
  runtime::spawn(asio::make_strand(executor), "Can DeviceCommManager",
                 comm::can::run_can_manager(state, queue_tx, can, clock, executor));
  // 3. Serial communication manager (it waits on several sources, so it runs on a strand).
  runtime::spawn(asio::make_strand(executor), "Serial DeviceCommManager",
                 comm::serial::run_serial_manager(state, queue_tx, std::move(serial)));
  // 4. PalWorker (logs its own failure).
  if (!pal) pal = pal::PalPlatform{clock};
  runtime::spawn(asio::make_strand(executor), "PalWorker", pal::run_pal_worker(state, queue_tx, std::move(*pal)));
  // 5. DeviceHal.
  runtime::spawn(executor, "DeviceHal",
                 device_hal::DeviceHal::run(state, state.channels(), std::move(queue_rx), queue_tx, clock));
  // 6. BgWorker.
  runtime::spawn(executor, "BgWorker", bg::BgWorker::run({state, state.channels(), clock}));

  auto bus = state.channels();
  co_await asio::co_spawn(asio::make_strand(executor), manager_loop(std::move(bus), *clock, *interrupt),
                          asio::use_awaitable);
  co_return std::expected<void, std::error_code>{};
}

asio::awaitable<std::expected<void, std::error_code>> run(kx_app_lib::state::AppState state) {
  auto executor = co_await asio::this_coro::executor;
  auto interrupt = std::make_shared<Interrupt>(executor);
  auto strand = asio::make_strand(executor);
  auto signals = std::make_shared<asio::signal_set>(strand, SIGINT, SIGTERM);
  asio::co_spawn(strand, watch_signals(signals, interrupt), asio::detached);
  auto result = co_await run(std::move(state), std::make_shared<runtime::SteadyClock>(), interrupt,
                             comm::serial::SerialPlatform::host());
  asio::post(strand, [signals] { signals->cancel(); });
  co_return result;
}

}  // namespace kx_bg
