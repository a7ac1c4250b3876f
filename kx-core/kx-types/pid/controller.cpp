#include "kx-core/kx-types/pid/controller.h"

#include <cmath>

namespace kx_types::pid::controller {

namespace {

bool inside(const std::optional<Bounds>& window, double value) {
  if (!window) return true;
  return window->first <= value && value <= window->second;  // false for NaN
}

void apply(std::optional<double>& limit, const std::optional<messages::SettableOption>& change) {
  if (!change) return;
  if (change->clear) {
    limit.reset();
  } else if (change->value) {
    limit = change->value;
  }
}

nlohmann::ordered_json number(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json number(const std::optional<double>& value) {
  return value ? number(*value) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json bounds(const std::optional<Bounds>& window) {
  if (!window) return nullptr;
  return nlohmann::ordered_json::array({number(window->first), number(window->second)});
}

common::error::Result<nlohmann::ordered_json> optional_instant(const std::optional<Instant>& instant) {
  if (!instant) return nlohmann::ordered_json(nullptr);
  auto ms = instant_to_unix_ms(*instant);
  if (!ms) return std::unexpected(ms.error());
  return nlohmann::ordered_json(*ms);
}

}  // namespace

bool ControllerSchedule::is_applicable(double process_value, double error_value,
                                       std::optional<double> control_value) const {
  if (!inside(process, process_value) || !inside(error, error_value)) return false;
  return !control_value || inside(control, *control_value);
}

Controller& Controller::update_from_create_data(const messages::CreateControllerData& data) {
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
  for (std::size_t k = 0; k < data.schedule->size() && k < schedule.size(); ++k) {
    const auto& element = (*data.schedule)[k];
    if (!element) continue;
    if (element->process.given) schedule[k].schedule.process = element->process.bounds;
    if (element->error.given) schedule[k].schedule.error = element->error.bounds;
    if (element->control.given) schedule[k].schedule.control = element->control.bounds;
    schedule[k].update_from_create_data(*element);
  }
}

common::error::Result<std::int64_t> instant_to_unix_ms(Instant instant) {
  const auto elapsed = std::chrono::steady_clock::now() - instant;
  const auto wall = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  if (ms < 0) return std::unexpected(common::error::Error{common::error::Custom{"invalid system time"}});
  return ms;
}

nlohmann::ordered_json to_json_value(const Controller& entry) {
  const auto& g = entry.controller;
  nlohmann::ordered_json gains = nlohmann::ordered_json::object();
  gains["bias"] = number(g.bias);
  gains["kp"] = number(g.kp);
  gains["ki"] = number(g.ki);
  gains["kd"] = number(g.kd);
  gains["linearity"] = number(g.linearity);
  gains["beta"] = number(g.beta);
  gains["setpoint_range"] = number(g.setpoint_range);
  gains["p_limit"] = number(g.p_limit);
  gains["i_limit"] = number(g.i_limit);
  gains["d_limit"] = number(g.d_limit);
  gains["delta_limit"] = number(g.delta_limit);
  gains["integral_valid"] = number(g.integral_valid);
  gains["dead_zone"] = number(g.dead_zone);
  nlohmann::ordered_json windows = nlohmann::ordered_json::object();
  windows["process"] = bounds(entry.schedule.process);
  windows["error"] = bounds(entry.schedule.error);
  windows["control"] = bounds(entry.schedule.control);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["controller"] = std::move(gains);
  out["schedule"] = std::move(windows);
  return out;
}

common::error::Result<nlohmann::ordered_json> to_json_value(const Pid& pid) {
  auto last_tick = optional_instant(pid.last_tick);
  if (!last_tick) return std::unexpected(last_tick.error());
  nlohmann::ordered_json last_output = nullptr;
  if (pid.last_output) {
    auto ticks = instant_to_unix_ms(pid.last_output->ticks);
    if (!ticks) return std::unexpected(ticks.error());
    last_output = nlohmann::ordered_json::object();
    last_output["p"] = number(pid.last_output->p);
    last_output["i"] = number(pid.last_output->i);
    last_output["d"] = number(pid.last_output->d);
    last_output["output"] = number(pid.last_output->output);
    last_output["ticks"] = *ticks;
  }
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(pid.update_interval);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["enabled"] = pid.enabled;
  out["update_interval"] = {{"secs", static_cast<std::uint64_t>(secs.count())},
                            {"nanos", static_cast<std::uint32_t>((pid.update_interval - secs).count())}};
  out["last_tick"] = std::move(*last_tick);
  out["setpoint"] = number(pid.setpoint);
  out["last_input"] = number(pid.last_input);
  out["last_output"] = std::move(last_output);
  out["schedule"] = nlohmann::ordered_json::array();
  for (const auto& entry : pid.schedule) out["schedule"].push_back(to_json_value(entry));
  out["active_schedule"] = pid.active_schedule ? nlohmann::ordered_json(*pid.active_schedule) : nlohmann::ordered_json(nullptr);
  out["integral_term"] = number(pid.integral_term);
  out["output_limits"] = nlohmann::ordered_json::array({number(pid.output_limits.first), number(pid.output_limits.second)});
  return out;
}

common::error::Result<nlohmann::ordered_json> compact_json(const Pid& pid) {
  auto last_tick = optional_instant(pid.last_tick);
  if (!last_tick) return std::unexpected(last_tick.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["e"] = pid.enabled;
  out["lt"] = std::move(*last_tick);
  out["sp"] = number(pid.setpoint);
  out["i"] = number(pid.last_input);
  const auto& last = pid.last_output;
  out["lo"] = last ? number(last->output) : nullptr;
  out["lp"] = last ? number(last->p) : nullptr;
  out["li"] = last ? number(last->i) : nullptr;
  out["ld"] = last ? number(last->d) : nullptr;
  out["a"] = pid.active_schedule ? nlohmann::ordered_json(*pid.active_schedule) : nlohmann::ordered_json(nullptr);
  out["it"] = number(pid.integral_term);
  return out;
}

}  // namespace kx_types::pid::controller

namespace kx_types::pid {

common::error::Result<nlohmann::ordered_json> to_json_value(const Controller& controller) {
  auto pid = controller::to_json_value(controller.pid);
  if (!pid) return std::unexpected(pid.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = controller.name;
  out["input"] = kx_json::to_value(controller.input);
  out["output"] = kx_json::to_value(controller.output);
  out["pid"] = std::move(*pid);
  return out;
}

}  // namespace kx_types::pid
