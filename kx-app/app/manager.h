#pragma once
// The manager loop on the main thread: it waits for SIGINT or SIGTERM and for Shutdown and Restart
// on the bus, and decides how the process ends.
//
// - SIGINT/SIGTERM: "ctrl-c received...", Shutdown broadcast, a settle pause, end.
// - Shutdown on the bus: a settle pause, end.
// - Restart on the bus: Shutdown broadcast, a settle pause, both web servers stopped and the
//   threads waited for (1 ms checks, at most 1000), a settle pause, then relaunch.
// - Anything else (other events, lag, a closed bus): go on waiting.
//
// The bus receiver must be subscribed before the service threads start, so that a Restart or
// Shutdown that a route sends early is not lost.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "kx-app/app/shutdown_handle.h"
#include "kx-app/app/threads.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/events/global_channels.h"

namespace app {

struct ManagerData {
  std::optional<ServiceThread> hal;
  std::optional<ServiceThread> server;
  std::optional<ServiceThread> ws;
  kx_app_lib::state::AppState state;
  ServerShutdownHandle http;
  ServerShutdownHandle websocket;

  // Stops both web servers, then waits for the threads (every 1 ms, at most 1000 times) and
  // releases them without joining.
  void wait();
};

struct ManagerTimings {
  std::chrono::milliseconds settle{1000};
};

enum class ManagerEnd { Exit, Relaunch };

// The interrupt signals, caught from the moment this exists (made first thing at start-up): a
// SIGTERM that arrives while the hub starts is held for the manager loop instead of killing the
// process half-started.
class Interrupts {
 public:
  Interrupts();
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Runs on the calling thread until the process is to end or relaunch.
ManagerEnd run_manager(ManagerData& data, kx_events::events::GlobalChannels& bus, Interrupts& interrupts,
                       const ManagerTimings& timings = {});

}  // namespace app
