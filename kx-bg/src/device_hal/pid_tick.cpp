/*
 * Runs the PID controllers of every user once per tick. `pid_tick` walks the users and
 * `pid_tick_user` walks one user's controllers, reading the live value of each controller's input
 * and output device. `compute_pid` turns these into a new output and updates the controller's
 * stored run-time fields. Only a Computed step leads to a command: the output becomes a device
 * action, which is routed into interface messages and collected. The collected commands go on the
 * bus as SendInterfaceData from a posted task, so the tick itself sends nothing.
 */
#include "kx-bg/src/device_hal/pid_tick.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "kx-bg/src/device_hal/task.h"
#include "kx-bg/src/log/log.h"
#include "kx-core/kx-devices/src/lib/routing.h"
#include "kx-core/kx-types/accessor/accessor_data.h"

namespace kx_bg::device_hal {

namespace {

using kx_types::device::accessor::Accessor;
using kx_types::device::accessor::AccessorData;

// Bounds that come from settings may be crossed (a negative limit) or not numbers; the value
// then ends up at one of them, never in undefined behaviour.
double bounded(double value, double low, double high) { return std::min(std::max(value, low), high); }

// The current value of the accessor's quantity on its device; none when the device is missing
// or has no such value. The device is read-locked only for the reading.
std::optional<double> live_value(const kx_types::device::DeviceList& devices, const AccessorData& data,
                                 const Accessor& accessor) {
  auto entry = devices.get(data.device_id);
  if (!entry || !(*entry)->device) return std::nullopt;
  return (*entry)->device->get_live(accessor, static_cast<std::size_t>(data.index));
}

}  // namespace

PidComputation compute_pid(kx_types::pid::controller::Pid& pid, double input, std::optional<double> current_output,
                           runtime::Instant now) {
  // A disabled controller keeps every field as it was. If it was armed before, its first tick
  // after being enabled again measures elapsed from the old last_tick.
  if (!pid.enabled) return {PidStep::Skipped};
  // The first call only records `now`: with no earlier instant there is no dt, so the first output
  // comes one interval later.
  if (!pid.last_tick) {
    pid.last_tick = now;
    return {PidStep::Armed};
  }
  const auto elapsed = now - *pid.last_tick;
  // Not due yet, and last_tick stays, so elapsed keeps growing. With a 500 ms interval and 100 ms
  // ticks, about every fifth tick computes.
  if (elapsed < pid.update_interval) return {PidStep::Skipped};

  const double error = pid.setpoint - input;
  // The first schedule entry whose condition holds for the input, the error and the output
  // device's value wins, so the order of `schedule` is its priority.
  std::optional<std::size_t> applicable;
  for (std::size_t i = 0; i < pid.schedule.size(); ++i) {
    if (pid.schedule[i].schedule.is_applicable(input, error, current_output)) {
      applicable = i;
      break;
    }
  }
  // No entry applies and last_tick is not moved, so the next tick that does compute gets a dt
  // covering the whole gap.
  if (!applicable) return {PidStep::Skipped};

  pid.last_tick = now;
  pid.active_schedule = applicable;
  // Seconds from whole microseconds: 250 ms elapsed gives dt = 0.25.
  const double dt =
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) / 1'000'000.0;
  const auto& gains = pid.schedule[*applicable].controller;

  // The plain error is compared with the zone's absolute width. With setpoint 37, input 36.8 and
  // zone 0.5, |0.2| < 0.5 and nothing is computed. last_tick was already moved, and the forgotten
  // last_output makes the next delta limit start from the device value or from zero.
  if (gains.dead_zone && std::abs(error) < std::abs(*gains.dead_zone)) {
    pid.last_input = input;
    pid.last_output.reset();
    return {PidStep::DeadZone};
  }

  const double lin = bounded(gains.linearity, 0.0, 1.0);
  const double beta = bounded(gains.beta, 0.0, 1.0);
  const double weighted_error = pid.setpoint * beta - input;
  // The gain blends linear and error-proportional response. With linearity 0.5, weighted error 2
  // and setpoint_range 10, p = kp·2·(0.5 + 0.5·2/10) = 1.2·kp; with linearity 1 it is just kp·2.
  double p = gains.kp * weighted_error * (lin + (1.0 - lin) * std::abs(weighted_error) / gains.setpoint_range);
  if (gains.p_limit) p = bounded(p, -*gains.p_limit, *gains.p_limit);

  // The integral is built on a copy and stored only at the end, so a NotFinite result leaves
  // integral_term as it was. With integral_valid set, it only accumulates while |error| is inside
  // that band.
  double integral = pid.integral_term;
  if (!gains.integral_valid || std::abs(error) < std::abs(*gains.integral_valid)) {
    integral += gains.ki * error * dt;
    if (gains.i_limit) integral = bounded(integral, -*gains.i_limit, *gains.i_limit);
  }

  // Two computations at the same instant have no rate of change to speak of.
  double d = (pid.last_input && dt > 0) ? -gains.kd * (input - *pid.last_input) / dt : 0.0;
  if (gains.d_limit) d = bounded(d, -*gains.d_limit, *gains.d_limit);

  double out = p + integral + d + gains.bias;
  // The step is limited against the output device's live value first, then against the last stored
  // output, else around zero. With live value 40, step 5 and computed 52, the output is 45.
  if (gains.delta_limit) {
    const double step = std::abs(*gains.delta_limit);
    if (current_output) {
      out = bounded(out, *current_output - step, *current_output + step);
    } else if (!pid.last_output) {
      out = bounded(out, -step, step);
    } else {
      out = bounded(out, pid.last_output->output - step, pid.last_output->output + step);
    }
  }
  // Output limits come after the delta limit, so they win when both bind; either side may be
  // unset.
  if (pid.output_limits.first && out < *pid.output_limits.first) out = *pid.output_limits.first;
  if (pid.output_limits.second && out > *pid.output_limits.second) out = *pid.output_limits.second;

  // A value that is not a number would reach a pump as a speed: it is kept from the device and
  // from the controller's state alike.
  if (!std::isfinite(out)) return {PidStep::NotFinite, out};

  pid.last_input = input;
  pid.integral_term = integral;
  pid.last_output = kx_types::pid::controller::PidOutput{p, integral, d, out, now};
  return {PidStep::Computed, out};
}

std::optional<std::vector<common::interface::InterfaceMessage>> pid_tick_user(const kx_app_lib::setup::Setup& setup,
                                                                              runtime::Instant now) {
  std::vector<common::interface::InterfaceMessage> commands;
  const auto devices = setup.devices();
  const auto controllers = setup.pid();
  for (const std::uint16_t id : controllers.ids()) {
    // Lock order: the controller entry first, then (one at a time) device entries.
    auto entry = controllers.get_mut(id);
    if (!entry) continue;
    auto& controller = **entry;

    auto input_accessor = kx_types::device::accessor::to_accessor(controller.input);
    // An accessor that cannot be built returns nullopt, which also drops the commands already
    // collected for this user's earlier controllers.
    if (!input_accessor) {
      log::error(log::target::device_hal, "{}", common::error::debug_string(input_accessor.error()));
      return std::nullopt;
    }
    const auto input = live_value(devices, controller.input, *input_accessor);
    // With no input value this controller is left untouched this tick, not even armed.
    if (!input) continue;

    std::optional<double> previous;
    // Read before compute_pid overwrites last_output; to_action gets it alongside the new value.
    if (controller.pid.last_output) previous = controller.pid.last_output->output;

    auto output_accessor = kx_types::device::accessor::to_accessor(controller.output);
    if (!output_accessor) {
      log::error(log::target::device_hal, "{}", common::error::debug_string(output_accessor.error()));
      return std::nullopt;
    }
    // May be none; compute_pid then limits the step against last_output instead.
    const auto current = live_value(devices, controller.output, *output_accessor);

    const auto computed = compute_pid(controller.pid, *input, current, now);
    if (computed.step == PidStep::NotFinite) {
      log::error(log::target::device_hal,
                 "DeviceHal: PID controller {} ({}) computed an output that is not a number ({}); nothing sent", id,
                 controller.name, computed.output);
    }
    // DeadZone, Armed, Skipped and NotFinite steps send nothing.
    if (computed.step != PidStep::Computed) continue;

    // Building the command takes the output device for writing; the controller is let go first.
    const AccessorData output = controller.output;
    // `output` is copied first because `controller` refers into the entry being released.
    entry.reset();
    auto action = kx_types::device::accessor::to_action(output, computed.output, previous, devices);
    if (!action) continue;
    auto routed = kx_devices::json_to_interface_message(*action, devices);
    // Only a routed result that carries messages adds commands; any other result is dropped
    // without a log.
    if (routed && *routed && (*routed)->messages) {
      for (auto& message : *(*routed)->messages) commands.push_back(std::move(message));
    }
  }
  return commands;
}

void pid_tick(const Context& context) {
  // One instant for all users, so every controller in this tick measures elapsed against the same
  // `now`.
  const runtime::Instant now = context.clock->now();
  for (const auto& [user, user_state] : context.state.user()) {
    (void)user;
    auto commands = pid_tick_user(user_state.setup, now);
    // A user whose tick was abandoned or produced nothing gets no task.
    if (!commands || commands->empty()) continue;
    post_task(context.executor, "DeviceHal PID commands", [bus = context.bus, commands = std::move(*commands)] {
      for (const auto& command : commands) {
        auto sent = send(bus, GlobalEvent::SendInterfaceData{command});
        // A failed send is logged and the remaining commands are still sent.
        if (!sent) {
          log::error(log::target::device_hal,
                     "HalWorker error emitting GlobalEvent::HandleInterfaceData from PID update: {}",
                     kx_events::error::debug_string(sent.error()));
        }
      }
    });
  }
}

}  // namespace kx_bg::device_hal
