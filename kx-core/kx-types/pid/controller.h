/*
 * Defines PID controllers as kept in memory, the written and compact forms they are sent in, and
 * the JSON records for those forms. A Pid holds the settings that requests change and a gain
 * schedule of Controller entries, each pairing gains with the windows in which it applies. Its
 * tick fields use steady-clock instants. to_written and to_compact copy a Pid into plain records
 * whose instants are wall-clock milliseconds. The kx_json::Record specialisations below name each
 * record's keys, and the KX_JSON_COMPILED_ONCE lines pair with the KX_JSON_COMPILE_HERE lines in
 * controller.cpp.
 */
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
#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/accessor/accessor_data.h"
#include "kx-core/kx-types/json/numbers.h"
#include "kx-core/kx-types/pid/messages.h"

namespace kx_types::pid::controller {

using Instant = std::chrono::steady_clock::time_point;
using messages::Bounds;

// The numeric settings of one schedule entry: the plain values default to 0, or to 1.0 for
// linearity, beta and setpoint_range, and each optional limit stays unset until a request sets it.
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
  // The gains and limits this entry applies.
  ControllerGains controller;
  ControllerSchedule schedule;

  // Overwrites only the settings the request gives; the windows are set by
  // Pid::update_from_create_data, not here.
  Controller& update_from_create_data(const messages::CreateControllerData& data);
  friend bool operator==(const Controller&, const Controller&) = default;
};

// The terms of the last output with its steady-clock instant, which is written as wall-clock
// milliseconds.
struct PidOutput {
  double p = 0, i = 0, d = 0, output = 0;
  Instant ticks{};
  friend bool operator==(const PidOutput&, const PidOutput&) = default;
};

struct Pid {
  bool enabled = false;
  // Defaults to one second; requests give it in milliseconds and it is written as seconds plus
  // nanoseconds.
  std::chrono::nanoseconds update_interval = std::chrono::seconds(1);
  // Absent means no tick is recorded; written as null.
  std::optional<Instant> last_tick;
  double setpoint = 0;
  std::optional<double> last_input;
  std::optional<PidOutput> last_output;
  // Gain schedule entries; requests build the schedule when it is empty and afterwards update it
  // only by position.
  std::vector<Controller> schedule;
  // Copied as is into the written and compact forms; absent is written as null.
  std::optional<std::size_t> active_schedule;
  double integral_term = 0;
  // Each side is optional on its own; a request that gives output_limits replaces the pair whole.
  std::pair<std::optional<double>, std::optional<double>> output_limits;

  // Applies the settings a request gives; the runtime fields are never set from requests.
  void update_from_create_data(const messages::CreatePidData& data);
  friend bool operator==(const Pid&, const Pid&) = default;
};

// An instant as wall-clock milliseconds since the Unix epoch; "invalid system time" before it.
common::error::Result<std::int64_t> instant_to_unix_ms(Instant instant);

// ---- written forms ----
// Instants are written as wall-clock milliseconds, converted before anything is written, so a
// conversion that fails is an error rather than a half-written record.

struct WrittenDuration {
  std::uint64_t secs = 0;
  // The part below one second; to_written fills it from the remainder after the whole seconds.
  std::uint32_t nanos = 0;
};

struct WrittenPidOutput {
  double p = 0, i = 0, d = 0, output = 0;
  // Wall-clock milliseconds since the Unix epoch.
  std::int64_t ticks = 0;
};

// A Pid as written: the same fields, with its instants as wall-clock milliseconds and the interval
// as a duration record.
struct WrittenPid {
  bool enabled = false;
  WrittenDuration update_interval;
  std::optional<std::int64_t> last_tick;
  double setpoint = 0;
  std::optional<double> last_input;
  std::optional<WrittenPidOutput> last_output;
  std::vector<Controller> schedule;
  std::optional<std::size_t> active_schedule;
  double integral_term = 0;
  std::pair<std::optional<double>, std::optional<double>> output_limits;
};

// The live view of one controller; the four output keys are null without a last output.
struct CompactPid {
  // Keys, as to_compact fills them: e enabled, lt last tick, sp setpoint, i last input, lo, lp, li
  // and ld the last output and its three terms, a active schedule, it integral term.
  bool e = false;
  std::optional<std::int64_t> lt;
  double sp = 0;
  std::optional<double> i, lo, lp, li, ld;
  std::optional<std::size_t> a;
  double it = 0;
};

// Fail only when an instant cannot be converted to wall-clock milliseconds.
common::error::Result<WrittenPid> to_written(const Pid& pid);
common::error::Result<CompactPid> to_compact(const Pid& pid);

common::error::Result<nlohmann::ordered_json> to_json_value(const Pid& pid);
// Cannot fail, since a schedule entry holds no instant.
nlohmann::ordered_json to_json_value(const Controller& entry);
// The live view {"e","lt","sp","i","lo","lp","li","ld","a","it"}.
common::error::Result<nlohmann::ordered_json> compact_json(const Pid& pid);

}  // namespace kx_types::pid::controller

namespace kx_types::pid {

// A named PID controller with its input and output accessors and its PID state, compared field by
// field.
struct Controller {
  std::string name;
  device::accessor::AccessorData input;
  device::accessor::AccessorData output;
  controller::Pid pid;
  friend bool operator==(const Controller&, const Controller&) = default;
};

// The written form of Controller; to_written fails whenever the PID conversion does.
struct WrittenController {
  std::string name;
  device::accessor::AccessorData input;
  device::accessor::AccessorData output;
  controller::WrittenPid pid;
};

common::error::Result<WrittenController> to_written(const Controller& controller);
common::error::Result<nlohmann::ordered_json> to_json_value(const Controller& controller);

}  // namespace kx_types::pid

// Every float is written through FiniteOrNull: NaN and infinities as null.

template <>
struct kx_json::Record<kx_types::pid::controller::ControllerGains> {
  using T = kx_types::pid::controller::ControllerGains;
  using F = kx_types::json::FiniteOrNull;
  static constexpr std::string_view name = "ControllerGains";
  static constexpr auto fields = std::tuple{
      kx_json::field_with<F>("bias", &T::bias),
      kx_json::field_with<F>("kp", &T::kp),
      kx_json::field_with<F>("ki", &T::ki),
      kx_json::field_with<F>("kd", &T::kd),
      kx_json::field_with<F>("linearity", &T::linearity),
      kx_json::field_with<F>("beta", &T::beta),
      kx_json::field_with<F>("setpoint_range", &T::setpoint_range),
      kx_json::field_with<F>("p_limit", &T::p_limit),
      kx_json::field_with<F>("i_limit", &T::i_limit),
      kx_json::field_with<F>("d_limit", &T::d_limit),
      kx_json::field_with<F>("delta_limit", &T::delta_limit),
      kx_json::field_with<F>("integral_valid", &T::integral_valid),
      kx_json::field_with<F>("dead_zone", &T::dead_zone),
  };
};
// Pairs with KX_JSON_COMPILE_HERE in controller.cpp, where this record's reader and writer are
// compiled.
KX_JSON_COMPILED_ONCE(kx_types::pid::controller::ControllerGains);

template <>
struct kx_json::Record<kx_types::pid::controller::ControllerSchedule> {
  using T = kx_types::pid::controller::ControllerSchedule;
  static constexpr std::string_view name = "ControllerSchedule";
  // The windows use the default codec of their type rather than FiniteOrNull.
  static constexpr auto fields = std::tuple{
      kx_json::field("process", &T::process),
      kx_json::field("error", &T::error),
      kx_json::field("control", &T::control),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::pid::controller::ControllerSchedule);

template <>
struct kx_json::Record<kx_types::pid::controller::Controller> {
  using T = kx_types::pid::controller::Controller;
  static constexpr std::string_view name = "Controller";
  static constexpr auto fields = std::tuple{
      kx_json::field("controller", &T::controller),
      kx_json::field("schedule", &T::schedule),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::pid::controller::Controller);

template <>
struct kx_json::Record<kx_types::pid::controller::WrittenDuration> {
  using T = kx_types::pid::controller::WrittenDuration;
  // Named Duration, not WrittenDuration, like the other written records below.
  static constexpr std::string_view name = "Duration";
  static constexpr auto fields = std::tuple{kx_json::field("secs", &T::secs), kx_json::field("nanos", &T::nanos)};
};
KX_JSON_COMPILED_ONCE(kx_types::pid::controller::WrittenDuration);

template <>
struct kx_json::Record<kx_types::pid::controller::WrittenPidOutput> {
  using T = kx_types::pid::controller::WrittenPidOutput;
  using F = kx_types::json::FiniteOrNull;
  static constexpr std::string_view name = "PidOutput";
  static constexpr auto fields = std::tuple{
      kx_json::field_with<F>("p", &T::p),
      kx_json::field_with<F>("i", &T::i),
      kx_json::field_with<F>("d", &T::d),
      kx_json::field_with<F>("output", &T::output),
      kx_json::field("ticks", &T::ticks),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::pid::controller::WrittenPidOutput);

template <>
struct kx_json::Record<kx_types::pid::controller::WrittenPid> {
  using T = kx_types::pid::controller::WrittenPid;
  using F = kx_types::json::FiniteOrNull;
  static constexpr std::string_view name = "Pid";
  static constexpr auto fields = std::tuple{
      kx_json::field("enabled", &T::enabled),
      kx_json::field("update_interval", &T::update_interval),
      kx_json::field("last_tick", &T::last_tick),
      kx_json::field_with<F>("setpoint", &T::setpoint),
      kx_json::field_with<F>("last_input", &T::last_input),
      kx_json::field("last_output", &T::last_output),
      kx_json::field("schedule", &T::schedule),
      kx_json::field("active_schedule", &T::active_schedule),
      kx_json::field_with<F>("integral_term", &T::integral_term),
      kx_json::field("output_limits", &T::output_limits),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::pid::controller::WrittenPid);

template <>
struct kx_json::Record<kx_types::pid::controller::CompactPid> {
  using T = kx_types::pid::controller::CompactPid;
  using F = kx_types::json::FiniteOrNull;
  static constexpr std::string_view name = "CompactPid";
  // The short keys of the live view; the floats go through FiniteOrNull like those of the other
  // records.
  static constexpr auto fields = std::tuple{
      kx_json::field("e", &T::e),
      kx_json::field("lt", &T::lt),
      kx_json::field_with<F>("sp", &T::sp),
      kx_json::field_with<F>("i", &T::i),
      kx_json::field_with<F>("lo", &T::lo),
      kx_json::field_with<F>("lp", &T::lp),
      kx_json::field_with<F>("li", &T::li),
      kx_json::field_with<F>("ld", &T::ld),
      kx_json::field("a", &T::a),
      kx_json::field_with<F>("it", &T::it),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::pid::controller::CompactPid);

template <>
struct kx_json::Record<kx_types::pid::WrittenController> {
  using T = kx_types::pid::WrittenController;
  // Shares the name Controller with the gain-schedule entry's record above.
  static constexpr std::string_view name = "Controller";
  static constexpr auto fields = std::tuple{
      kx_json::field("name", &T::name),
      kx_json::field("input", &T::input),
      kx_json::field("output", &T::output),
      kx_json::field("pid", &T::pid),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::pid::WrittenController);
