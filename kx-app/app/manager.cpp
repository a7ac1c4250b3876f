/*
 * Runs the main thread's decision loop. run_manager spawns loop as a coroutine on the io_context
 * kept in Interrupts and runs it on the calling thread until loop returns. loop races the
 * interrupt signals against the filtered bus through next_source and, on Restart, calls
 * ManagerData::wait before returning Relaunch. The io_context and the signal set live in
 * Interrupts::State from its construction, so signals that arrive before run_manager are delivered
 * once the context runs. The coroutine's outcome reaches the caller through the completion
 * handler.
 */
#include "kx-app/app/manager.h"

#include <algorithm>
#include <csignal>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "kx-core/kx-events/broadcast/broadcast_wait.h"

namespace app {

namespace asio = boost::asio;
using kx_events::events::GlobalEvent;

namespace {

// Clones the default logger on every call, so it follows whatever default logger is set at that
// moment.
std::shared_ptr<spdlog::logger> log() { return spdlog::default_logger()->clone("app"); }

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  // as_tuple turns a cancelled or failed wait into a returned value instead of an exception, so
  // the pause ends either way.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// True when the signal came first, false when the bus has something to report. Neither source is
// preferred: the first one ready decides, and the bus wait consumes nothing.
asio::awaitable<bool> next_source(asio::signal_set& signals, kx_events::events::GlobalChannels& bus) {
  using namespace asio::experimental::awaitable_operators;
  // The || operator cancels whichever wait did not finish first and yields a variant; index 0 is
  // the signal wait.
  auto first = co_await (signals.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                         kx_events::broadcast::ready(bus.receiver));
  co_return first.index() == 0;
}

// The events the loop acts on. The bus carries thousands of others a second (device data,
// pushes); none of them is a reason to wake the main thread.
bool manager_wants(const GlobalEvent& event) {
  return event.is<GlobalEvent::Shutdown>() || event.is<GlobalEvent::Restart>();
}

asio::awaitable<ManagerEnd> loop(ManagerData& data, kx_events::events::GlobalChannels& bus,
                                 asio::signal_set& signals, ManagerTimings timings) {
  // Set before the first wait, so only Shutdown and Restart make the receiver ready; everything
  // else is dropped by the filter.
  bus.receiver.set_filter(&manager_wants);
  while (true) {
    if (co_await next_source(signals, bus)) {
      log()->info("ctrl-c received...");
      // The service threads learn of the interrupt only through this broadcast; a failed send is
      // logged and the process still exits.
      if (auto sent = bus.send(GlobalEvent::Shutdown{}); !sent) {
        log()->error("Error sending shutdown signal: {}", sent.error());
      }
      co_await pause(timings.settle);
      co_return ManagerEnd::Exit;
    }
    auto received = bus.try_receive();
    if (!received) continue;  // empty, lagged or closed: wait again
    const GlobalEvent& event = **received;
    if (event.is<GlobalEvent::Shutdown>()) {
      co_await pause(timings.settle);
      co_return ManagerEnd::Exit;
    }
    if (event.is<GlobalEvent::Restart>()) {
      if (auto sent = bus.send(GlobalEvent::Shutdown{}); !sent) {
        log()->error("Error sending shutdown signal: {}", sent.error());
        // Without a broadcast Shutdown the threads would not stop, so a failed send keeps waiting
        // instead of relaunching.
        continue;
      }
      co_await pause(timings.settle);
      // Blocks this thread, which is acceptable because the loop is the only work on this
      // io_context.
      data.wait();
      co_await pause(timings.settle);
      co_return ManagerEnd::Relaunch;
    }
  }
}

}  // namespace

// The context gets a concurrency hint of 1, and the signal set registers SIGINT and SIGTERM as
// soon as it is constructed.
struct Interrupts::State {
  asio::io_context io{1};
  asio::signal_set signals{io, SIGINT, SIGTERM};
};

Interrupts::Interrupts() : state_(std::make_unique<State>()) {}
Interrupts::~Interrupts() = default;

void ManagerData::wait() {
  log()->info("Stopping all threads...");
  http.shutdown();
  websocket.shutdown();
  std::vector<ServiceThread> taken;
  // The threads are moved out and each slot is emptied, so ManagerData holds none of them
  // afterwards.
  for (auto* slot : {&hal, &server, &ws}) {
    if (*slot) taken.push_back(std::move(**slot));
    slot->reset();
  }
  // At most 1000 checks 1 ms apart, so about one second. Threads that have not finished by then
  // are released anyway.
  for (int check = 0; check < 1000; ++check) {
    if (std::ranges::all_of(taken, [](const ServiceThread& t) { return t.finished(); })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  log()->info("All threads stopped...");
  for (auto& thread : taken) thread.release();
}

ManagerEnd run_manager(ManagerData& data, kx_events::events::GlobalChannels& bus, Interrupts& interrupts,
                       const ManagerTimings& timings) {
  asio::io_context& io = interrupts.state().io;
  ManagerEnd end = ManagerEnd::Exit;
  // The handler writes end, which is read only after io.run returns. An exception escaping loop
  // counts as Exit.
  asio::co_spawn(io, loop(data, bus, interrupts.state().signals, timings), [&](std::exception_ptr failed, ManagerEnd result) {
    if (failed) {
      log()->error("Manager loop failed");
      end = ManagerEnd::Exit;
    } else {
      end = result;
    }
  });
  // An io_context whose run has already returned must be restarted before it can run again.
  io.restart();
  io.run();
  log()->info("Exiting manager thread...");
  return end;
}

}  // namespace app
