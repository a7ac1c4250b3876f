#pragma once

// The decisions of one serial port's worker, as a plain state machine over (event, now).
//
// The worker task (run.h) owns the port, the bus receiver and the ticks; for each thing that
// happens it calls one step here with the current instant. Everything the worker does outside
// itself goes through `WorkerLinks`: writes to the port never wait (a full output buffer is a
// "would block" answer and the frame is kept for a later turn), events to the bus never wait,
// and frames for the device runtime are handed to a task of their own. So a test drives the
// worker with a manual clock and fake links, without a port or a runtime.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "kx-bg/src/comm/serial/codec.h"
#include "kx-bg/src/comm/serial/port/line.h"
#include "kx-bg/src/comm/serial/worker/device_state.h"
#include "kx-core/common/interface/message.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-events/events/global_event.h"
#include "kx-core/kx-protocol/data.h"

namespace kx_bg::comm::serial::worker {

struct WorkerLinks {
  // Clears the port's output buffer and writes the frame.
  std::function<std::expected<void, port::WriteError>(const kx_protocol::data::Data& frame)> write;
  // Sends on the bus, without waiting; the error's text when nobody listens.
  std::function<std::expected<void, std::string>(kx_events::events::GlobalEvent event)> broadcast;
  // Hands one received frame to the device runtime (HandleInterfaceData), from a task of its own.
  std::function<void(common::interface::InterfaceMessage message)> hand_on;
  // A placeholder device in the lab user's list: the id it got.
  std::function<std::expected<std::uint8_t, std::string>(std::optional<std::uint8_t> requested)> add_temp_device;
  // Tells the manager that this worker gives up its port (InterfaceError), from a task of its own.
  std::function<void()> report_interface_error;
};

// What the task does after a step.
enum class Step {
  Continue,
  Pause,  // a write would have blocked: pause briefly before the next source
  Stop,   // a fatal write error: the stop report has not run yet
};

inline constexpr Duration status_ping_interval = std::chrono::seconds(2);
inline constexpr Duration resend_gap = std::chrono::milliseconds(50);
inline constexpr Duration window_grace = std::chrono::milliseconds(10);
inline constexpr Duration would_block_pause = std::chrono::microseconds(10);
inline constexpr int add_temp_device_calls = 10;

struct DeviceCommWorker {
  std::uint64_t worker_id = 0;
  std::string port_name;
  DeviceState state;
  WorkerLinks links;

  Duration discovery_delay = std::chrono::milliseconds(1000);
  std::optional<Duration> rediscovery_interval;
  Duration rediscovery_duration = std::chrono::milliseconds(50);
  bool default_record = false;

  Duration window_length = std::chrono::milliseconds(1000);
  std::optional<Instant> reset_sent_at;
  Instant last_rediscovery;
  std::optional<Instant> last_ping;
  std::uint8_t supervision_counter = 0;
  kx_protocol::data::Data status_ping;

  static DeviceCommWorker create(const common::system::SystemSettings& settings, std::uint64_t worker_id,
                                 std::string port_name, WorkerLinks links, Instant now);

  // The 1 ms tick: a discovery step, or one transmit turn.
  Step on_transmit_tick(Instant now);
  // The 1 s tick: missing devices, rediscovery, the periodic state line.
  Step on_supervision_tick(Instant now);
  // A batch read from the port; `now` is when the worker handles it.
  void on_batch(const codec::Batch& batch, Instant now);
  Step on_send_interface_data(const common::interface::InterfaceMessage& message, Instant now);
  void on_reset_lab_devices();

  // The emergency stop frame after the external queue is emptied and the pending frame dropped;
  // the wait before its first write is what is left of `transmit_interval` since the last
  // transmission (the whole interval when there was none).
  struct Estop {
    kx_protocol::data::Data frame;
    Duration first_wait;
  };
  Estop begin_estop(Instant now);

  // The fatal end: every device is reported missing and the manager is told.
  void stop_report();
};

}  // namespace kx_bg::comm::serial::worker
