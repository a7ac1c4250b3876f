/*
 * Applies create and update requests to PID settings, and turns PID state into its written and
 * compact JSON forms. Requests only overwrite what they give: Controller and Pid
 * update_from_create_data copy given values, and apply handles the clearable optional limits.
 * instant_to_unix_ms converts steady-clock instants to wall-clock milliseconds before any record
 * is built, so to_written and to_compact fail as a whole. value_of then passes on either the error
 * or the record's JSON value.
 */
#include "kx-core/kx-types/pid/controller.h"

#include <cmath>

namespace kx_types::pid::controller {

namespace {

// An absent window accepts every value; a present one includes both bounds, e.g. window (0, 10)
// accepts 0 and 10 but not 10.5.
bool inside(const std::optional<Bounds>& window, double value) {
  if (!window) return true;
  return window->first <= value && value <= window->second;  // false for NaN
}

// No change leaves the limit as it is; clear wins over a value given alongside it; a change with
// clear unset and no value also leaves it.
void apply(std::optional<double>& limit, const std::optional<messages::SettableOption>& change) {
  if (!change) return;
  if (change->clear) {
    limit.reset();
  } else if (change->value) {
    limit = change->value;
  }
}

// An absent instant is written as null rather than failing.
common::error::Result<std::optional<std::int64_t>> optional_unix_ms(const std::optional<Instant>& instant) {
  if (!instant) return std::nullopt;
  auto ms = instant_to_unix_ms(*instant);
  if (!ms) return std::unexpected(ms.error());
  return *ms;
}

}  // namespace

// Carries a conversion error through unchanged, so callers see the same failure as the to_written
// or to_compact call.
template <class Written>
common::error::Result<nlohmann::ordered_json> value_of(const common::error::Result<Written>& written) {
  if (!written) return std::unexpected(written.error());
  return kx_json::to_value(*written);
}

bool ControllerSchedule::is_applicable(double process_value, double error_value,
                                       std::optional<double> control_value) const {
  if (!inside(process, process_value) || !inside(error, error_value)) return false;
  return !control_value || inside(control, *control_value);
}

Controller& Controller::update_from_create_data(const messages::CreateControllerData& data) {
  // Plain gains are overwritten only when the request gives them; an absent one keeps its current
  // value.
  auto set = [](double& gain, const std::optional<double>& given) {
    if (given) gain = *given;
  };
  set(controller.bias, data.bias);
  set(controller.kp, data.kp);
  set(controller.ki, data.ki);
  set(controller.kd, data.kd);
  set(controller.linearity, data.linearity);
  set(controller.beta, data.beta);
  set(controller.setpoint_range, data.setpoint_range);
  apply(controller.p_limit, data.p_limit);
  apply(controller.i_limit, data.i_limit);
  apply(controller.d_limit, data.d_limit);
  apply(controller.delta_limit, data.delta_limit);
  apply(controller.integral_valid, data.integral_valid);
  apply(controller.dead_zone, data.dead_zone);
  return *this;
}

void Pid::update_from_create_data(const messages::CreatePidData& data) {
  if (data.enabled) enabled = *data.enabled;
  if (data.setpoint) setpoint = *data.setpoint;
  if (data.integral_term) integral_term = *data.integral_term;
  if (data.output_limits) output_limits = *data.output_limits;
  if (data.update_interval_ms) update_interval = std::chrono::milliseconds(*data.update_interval_ms);
  if (!data.schedule) return;
  // An empty schedule is built from the request, skipping null elements, with each window taken
  // from the element's bounds whether or not it was marked given.
  if (schedule.empty()) {
    for (const auto& element : *data.schedule) {
      if (!element) continue;
      Controller entry;
      entry.schedule = {element->process.bounds, element->error.bounds, element->control.bounds};
      entry.update_from_create_data(*element);
      schedule.push_back(std::move(entry));
    }
    return;
  }
  // Otherwise entries are updated by position. Request elements past the end of the schedule are
  // dropped, and entries past the end of the request keep their settings, so this path never adds
  // or removes entries.
  for (std::size_t k = 0; k < data.schedule->size() && k < schedule.size(); ++k) {
    const auto& element = (*data.schedule)[k];
    if (!element) continue;
    // Only windows marked given are replaced, so a given window without bounds clears it.
    if (element->process.given) schedule[k].schedule.process = element->process.bounds;
    if (element->error.given) schedule[k].schedule.error = element->error.bounds;
    if (element->control.given) schedule[k].schedule.control = element->control.bounds;
    schedule[k].update_from_create_data(*element);
  }
}

common::error::Result<std::int64_t> instant_to_unix_ms(Instant instant) {
  // Maps the steady instant onto the wall clock by its age: an instant 2 s old becomes the current
  // system time minus 2 s, so the result follows the current wall clock.
  const auto elapsed = std::chrono::steady_clock::now() - instant;
  const auto wall = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  if (ms < 0) return std::unexpected(common::error::Error{common::error::Custom{"invalid system time"}});
  return ms;
}

common::error::Result<WrittenPid> to_written(const Pid& pid) {
  auto last_tick = optional_unix_ms(pid.last_tick);
  if (!last_tick) return std::unexpected(last_tick.error());
  std::optional<WrittenPidOutput> last_output;
  if (const auto& last = pid.last_output) {
    auto ticks = instant_to_unix_ms(last->ticks);
    if (!ticks) return std::unexpected(ticks.error());
    last_output = WrittenPidOutput{last->p, last->i, last->d, last->output, *ticks};
  }
  // Splits the interval into whole seconds and the rest in nanoseconds: 1.5 s gives secs 1 and
  // nanos 500000000.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(pid.update_interval);
  return WrittenPid{
      .enabled = pid.enabled,
      .update_interval = {static_cast<std::uint64_t>(secs.count()),
                          static_cast<std::uint32_t>((pid.update_interval - secs).count())},
      .last_tick = *last_tick,
      .setpoint = pid.setpoint,
      .last_input = pid.last_input,
      .last_output = last_output,
      .schedule = pid.schedule,
      .active_schedule = pid.active_schedule,
      .integral_term = pid.integral_term,
      .output_limits = pid.output_limits,
  };
}

common::error::Result<CompactPid> to_compact(const Pid& pid) {
  auto last_tick = optional_unix_ms(pid.last_tick);
  if (!last_tick) return std::unexpected(last_tick.error());
  CompactPid out;
  out.e = pid.enabled;
  out.lt = *last_tick;
  out.sp = pid.setpoint;
  out.i = pid.last_input;
  out.a = pid.active_schedule;
  out.it = pid.integral_term;
  if (const auto& last = pid.last_output) {
    out.lo = last->output;
    out.lp = last->p;
    out.li = last->i;
    out.ld = last->d;
  }
  return out;
}

nlohmann::ordered_json to_json_value(const Controller& entry) { return kx_json::to_value(entry); }

common::error::Result<nlohmann::ordered_json> to_json_value(const Pid& pid) {
  return value_of(to_written(pid));
}

common::error::Result<nlohmann::ordered_json> compact_json(const Pid& pid) {
  return value_of(to_compact(pid));
}

}  // namespace kx_types::pid::controller

namespace kx_types::pid {

common::error::Result<WrittenController> to_written(const Controller& controller) {
  auto pid = controller::to_written(controller.pid);
  if (!pid) return std::unexpected(pid.error());
  // Wraps the converted PID with the controller's name and accessors; a conversion error is
  // returned as is.
  return WrittenController{controller.name, controller.input, controller.output, std::move(*pid)};
}

common::error::Result<nlohmann::ordered_json> to_json_value(const Controller& controller) {
  return controller::value_of(to_written(controller));
}

}  // namespace kx_types::pid

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_types::pid::controller::ControllerGains);
KX_JSON_COMPILE_HERE(kx_types::pid::controller::ControllerSchedule);
KX_JSON_COMPILE_HERE(kx_types::pid::controller::Controller);
KX_JSON_COMPILE_HERE(kx_types::pid::controller::WrittenDuration);
KX_JSON_COMPILE_HERE(kx_types::pid::controller::WrittenPidOutput);
KX_JSON_COMPILE_HERE(kx_types::pid::controller::WrittenPid);
KX_JSON_COMPILE_HERE(kx_types::pid::controller::CompactPid);
KX_JSON_COMPILE_HERE(kx_types::pid::WrittenController);
