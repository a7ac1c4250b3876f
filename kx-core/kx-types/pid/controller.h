#pragma once
// PID controllers: settings, gain schedule and the runtime fields the PID tick keeps.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/common/error/error.h"
#include "kx-core/kx-types/accessor/accessor_data.h"
#include "kx-core/kx-types/pid/messages.h"

namespace kx_types::pid::controller {

using Instant = std::chrono::steady_clock::time_point;
using messages::Bounds;

struct ControllerGains {
  double bias = 0, kp = 0, ki = 0, kd = 0;
  double linearity = 1.0, beta = 1.0, setpoint_range = 1.0;
  std::optional<double> p_limit, i_limit, d_limit, delta_limit, integral_valid, dead_zone;
  friend bool operator==(const ControllerGains&, const ControllerGains&) = default;
};

// The windows in which a schedule entry applies; a missing window always passes.
struct ControllerSchedule {
  std::optional<Bounds> process, error, control;

  // Bounds included; a NaN never lies inside a present window; without a control value the
  // control window is not checked.
  bool is_applicable(double process_value, double error_value, std::optional<double> control_value) const;
  friend bool operator==(const ControllerSchedule&, const ControllerSchedule&) = default;
};

// One entry of the gain schedule.
struct Controller {
  ControllerGains controller;
  ControllerSchedule schedule;

  Controller& update_from_create_data(const messages::CreateControllerData& data);
  friend bool operator==(const Controller&, const Controller&) = default;
};

struct PidOutput {
  double p = 0, i = 0, d = 0, output = 0;
  Instant ticks{};
  friend bool operator==(const PidOutput&, const PidOutput&) = default;
};

struct Pid {
  bool enabled = false;
  std::chrono::nanoseconds update_interval = std::chrono::seconds(1);
  std::optional<Instant> last_tick;
  double setpoint = 0;
  std::optional<double> last_input;
  std::optional<PidOutput> last_output;
  std::vector<Controller> schedule;
  std::optional<std::size_t> active_schedule;
  double integral_term = 0;
  std::pair<std::optional<double>, std::optional<double>> output_limits;

  // Applies the settings a request gives; the runtime fields are never set from requests.
  void update_from_create_data(const messages::CreatePidData& data);
  friend bool operator==(const Pid&, const Pid&) = default;
};

// An instant as wall-clock milliseconds since the Unix epoch; "invalid system time" before it.
common::error::Result<std::int64_t> instant_to_unix_ms(Instant instant);

common::error::Result<nlohmann::ordered_json> to_json_value(const Pid& pid);
nlohmann::ordered_json to_json_value(const Controller& entry);
// The live view {"e","lt","sp","i","lo","lp","li","ld","a","it"}.
common::error::Result<nlohmann::ordered_json> compact_json(const Pid& pid);

}  // namespace kx_types::pid::controller

namespace kx_types::pid {

struct Controller {
  std::string name;
  device::accessor::AccessorData input;
  device::accessor::AccessorData output;
  controller::Pid pid;
  friend bool operator==(const Controller&, const Controller&) = default;
};

common::error::Result<nlohmann::ordered_json> to_json_value(const Controller& controller);

}  // namespace kx_types::pid
