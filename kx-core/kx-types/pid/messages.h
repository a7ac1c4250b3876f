/*
 * Gives each PID controller request a JSON form: plain structs hold the decoded values, and
 * kx_json Record specializations map their members to keys. A create request holds a list of
 * controllers, each with a name, input and output accessor data and a CreatePidData whose schedule
 * holds CreateControllerData entries; an update names a controller by id and carries the same
 * CreatePidData. Fields that must tell a missing key from null from a value get their own codecs:
 * WindowChange notes that its key was present, SettableOption reads a two-element tuple, and
 * FlagOrNull folds null into false. The types share no state and need no order of calls.
 */
#pragma once
// The requests that create, update and delete PID controllers, and the pushes that answer them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/accessor/accessor_data.h"
#include "kx-core/kx-types/json/numbers.h"

namespace kx_types::pid::messages {

// [low, high]
using Bounds = std::pair<double, double>;

// A window of a schedule entry as a request gives it: missing leaves it, null removes it,
// [low, high] sets it.
struct WindowChange {
  // Set by the codec whenever the key is read, so together with bounds it tells null (given, no
  // bounds) from a missing key (not given); the codec's write never emits it.
  bool given = false;
  std::optional<Bounds> bounds;
  friend bool operator==(const WindowChange&, const WindowChange&) = default;
};

// [value, clear]: [x, false] sets the limit, [_, true] removes it, [null, false] leaves it.
struct SettableOption {
  std::optional<double> value;
  bool clear = false;
  friend bool operator==(const SettableOption&, const SettableOption&) = default;
};

struct CreateControllerData {
  WindowChange process, error, control;
  // Plain optional numbers: they can carry a value but, unlike the limits below, have no way to
  // ask for a removal.
  std::optional<double> bias, kp, ki, kd, linearity, beta, setpoint_range;
  // Each limit is optional on its own: a missing key leaves it empty, while a present key is read
  // as the [value, clear] tuple.
  std::optional<SettableOption> p_limit, i_limit, d_limit, delta_limit, integral_valid, dead_zone;
};

struct CreatePidData {
  std::optional<bool> enabled;
  std::optional<double> setpoint;
  // Unsigned 32-bit, so a negative interval can't be held here.
  std::optional<std::uint32_t> update_interval_ms;
  // The outer optional says whether a schedule was given at all; each entry may itself be empty.
  std::optional<std::vector<std::optional<CreateControllerData>>> schedule;
  // Either side may be empty on its own, as in [0.0, null]; it is read through PairAsArray.
  std::optional<std::pair<std::optional<double>, std::optional<double>>> output_limits;
  std::optional<double> integral_term;
};

struct ControllerCreateMessage {
  std::optional<std::string> name;
  CreateAccessorData input;
  CreateAccessorData output;
  CreatePidData pid;
};

struct CreatePidControllersMessage {
  std::vector<ControllerCreateMessage> controllers;
};

struct ControllerUpdateMessage {
  // The same 16-bit id type that DeleteControllersMessage uses for its ids.
  std::uint16_t id = 0;
  CreatePidData pid;
};

struct UpdatePidControllersMessage {
  std::vector<ControllerUpdateMessage> controllers;
};

struct DeleteControllersMessage {
  // Empty when no list was given; all is read separately, so one request may carry both.
  std::optional<std::vector<std::uint16_t>> ids;
  bool all = false;
};

}  // namespace kx_types::pid::messages

namespace kx_types::pid::messages {

// A pair of like values as the array [first, second] (read as an array of length 2), its
// floats written through FiniteOrNull.
template <class A>
struct PairAsArray {
  template <class S>
  static kx_json::Status read(S& source, std::pair<A, A>& out) {
    // The read goes into a local array, and out is assigned only after it succeeds, so a failed
    // read leaves out as it was.
    std::array<A, 2> pair{};
    if (auto ok = kx_json::Codec<std::array<A, 2>>::read(source, pair); !ok) return ok;
    out = {pair[0], pair[1]};
    return {};
  }
  template <class W>
  static void write(W& sink, const std::pair<A, A>& value) {
    // Always writes exactly two elements, the shape that read expects.
    sink.begin_array();
    json::FiniteOrNull::write(sink, value.first);
    json::FiniteOrNull::write(sink, value.second);
    sink.end_array();
  }
};

}  // namespace kx_types::pid::messages

namespace kx_types::pid::messages {

// A flag whose null means the same as its absence: off.
struct FlagOrNull {
  template <class S>
  static kx_json::Status read(S& source, bool& out) {
    std::optional<bool> flag;
    if (auto ok = kx_json::Codec<std::optional<bool>>::read(source, flag); !ok) return ok;
    // null and false both give false, and only true gives true.
    out = flag.value_or(false);
    return {};
  }
  template <class W>
  static void write(W& sink, bool value) {
    // Never writes null, so a null that was read comes back as false.
    sink.boolean(value);
  }
};

}  // namespace kx_types::pid::messages

// Bounds: [low, high].
template <>
struct kx_json::Codec<kx_types::pid::messages::Bounds> : kx_types::pid::messages::PairAsArray<double> {};

// Output limits: [low or null, high or null].
template <>
struct kx_json::Codec<std::pair<std::optional<double>, std::optional<double>>>
    : kx_types::pid::messages::PairAsArray<std::optional<double>> {};

template <>
struct kx_json::Codec<kx_types::pid::messages::WindowChange> {
  template <class S>
  static Status read(S& source, kx_types::pid::messages::WindowChange& out) {
    // Set before the bounds are read, so given is true even when reading the bounds fails.
    out.given = true;
    return Codec<std::optional<kx_types::pid::messages::Bounds>>::read(source, out.bounds);
  }
  template <class W>
  static void write(W& sink, const kx_types::pid::messages::WindowChange& value) {
    // Only the bounds are written, so a WindowChange that was never given writes the same as one
    // given as null.
    Codec<std::optional<kx_types::pid::messages::Bounds>>::write(sink, value.bounds);
  }
};

template <>
struct kx_json::Codec<kx_types::pid::messages::SettableOption> {
  template <class S>
  static Status read(S& source, kx_types::pid::messages::SettableOption& out) {
    // Peeks first so that a non-array gets a type error naming this tuple, not an error from
    // begin_array.
    auto kind = source.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Peek::array) return std::unexpected(source.invalid_type_here("tuple struct SettableOption"));
    if (auto ok = source.begin_array(); !ok) return ok;
    // Reads exactly two elements in order: index 0 into value (a number or null), index 1 into
    // clear.
    for (int i = 0; i < 2; ++i) {
      auto more = source.next_element();
      // Every error raised inside the array is passed through close_array before it is returned.
      if (!more) return std::unexpected(source.close_array(more.error()));
      // Too few elements: [1.5] runs out at i = 1 and reports length 1.
      if (!*more) return std::unexpected(source.close_array(invalid_length(i, "tuple struct SettableOption with 2 elements")));
      Status ok = i == 0 ? Codec<std::optional<double>>::read(source, out.value) : Codec<bool>::read(source, out.clear);
      if (!ok) return std::unexpected(source.close_array(ok.error()));
    }
    // After both elements, the array must end; an end_array failure is passed through positioned
    // instead of close_array.
    if (auto ok = source.end_array(); !ok) return std::unexpected(source.positioned(ok.error()));
    return {};
  }
  template <class W>
  static void write(W& sink, const kx_types::pid::messages::SettableOption& value) {
    sink.begin_array();
    // Same order as read: value first, then the clear flag.
    Codec<std::optional<double>>::write(sink, value.value);
    sink.boolean(value.clear);
    sink.end_array();
  }
};

template <>
struct kx_json::Record<kx_types::pid::messages::CreateControllerData> {
  using T = kx_types::pid::messages::CreateControllerData;
  static constexpr std::string_view name = "CreateControllerData";
  // Only the three windows use field_or_default; every other member is an optional read with plain
  // field.
  static constexpr auto fields = std::tuple{
      kx_json::field_or_default("process", &T::process), kx_json::field_or_default("error", &T::error),
      kx_json::field_or_default("control", &T::control), kx_json::field("bias", &T::bias),
      kx_json::field("kp", &T::kp), kx_json::field("ki", &T::ki), kx_json::field("kd", &T::kd),
      kx_json::field("linearity", &T::linearity), kx_json::field("beta", &T::beta),
      kx_json::field("setpoint_range", &T::setpoint_range), kx_json::field("p_limit", &T::p_limit),
      kx_json::field("i_limit", &T::i_limit), kx_json::field("d_limit", &T::d_limit),
      kx_json::field("delta_limit", &T::delta_limit), kx_json::field("integral_valid", &T::integral_valid),
      kx_json::field("dead_zone", &T::dead_zone),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::pid::messages::CreateControllerData);

template <>
struct kx_json::Record<kx_types::pid::messages::CreatePidData> {
  using T = kx_types::pid::messages::CreatePidData;
  static constexpr std::string_view name = "CreatePidData";
  static constexpr auto fields = std::tuple{
      kx_json::field("enabled", &T::enabled),
      kx_json::field("setpoint", &T::setpoint),
      kx_json::field("update_interval_ms", &T::update_interval_ms),
      kx_json::field("schedule", &T::schedule),
      kx_json::field("output_limits", &T::output_limits),
      kx_json::field("integral_term", &T::integral_term),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::pid::messages::CreatePidData);

template <>
struct kx_json::Record<kx_types::pid::messages::ControllerCreateMessage> {
  using T = kx_types::pid::messages::ControllerCreateMessage;
  static constexpr std::string_view name = "ControllerCreateMessage";
  static constexpr auto fields = std::tuple{
      kx_json::field("name", &T::name),
      kx_json::field("input", &T::input),
      kx_json::field("output", &T::output),
      kx_json::field("pid", &T::pid),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::pid::messages::ControllerCreateMessage);

template <>
struct kx_json::Record<kx_types::pid::messages::CreatePidControllersMessage> {
  using T = kx_types::pid::messages::CreatePidControllersMessage;
  static constexpr std::string_view name = "CreatePidControllersMessage";
  static constexpr auto fields = std::tuple{kx_json::field("controllers", &T::controllers)};
};
KX_JSON_COMPILED_ONCE(kx_types::pid::messages::CreatePidControllersMessage);

template <>
struct kx_json::Record<kx_types::pid::messages::ControllerUpdateMessage> {
  using T = kx_types::pid::messages::ControllerUpdateMessage;
  static constexpr std::string_view name = "ControllerUpdateMessage";
  static constexpr auto fields = std::tuple{kx_json::field("id", &T::id), kx_json::field("pid", &T::pid)};
};
KX_JSON_COMPILED_ONCE(kx_types::pid::messages::ControllerUpdateMessage);

template <>
struct kx_json::Record<kx_types::pid::messages::UpdatePidControllersMessage> {
  using T = kx_types::pid::messages::UpdatePidControllersMessage;
  static constexpr std::string_view name = "UpdatePidControllersMessage";
  static constexpr auto fields = std::tuple{kx_json::field("controllers", &T::controllers)};
};
KX_JSON_COMPILED_ONCE(kx_types::pid::messages::UpdatePidControllersMessage);

template <>
struct kx_json::Record<kx_types::pid::messages::DeleteControllersMessage> {
  using T = kx_types::pid::messages::DeleteControllersMessage;
  static constexpr std::string_view name = "DeleteControllersMessage";
  // "all" may be missing or null: both leave it off.
  static constexpr auto fields = std::tuple{
      kx_json::field("ids", &T::ids),
      kx_json::Field<T, bool, kx_types::pid::messages::FlagOrNull>{"all", &T::all, kx_json::Presence::optional, false},
  };
};
KX_JSON_COMPILED_ONCE(kx_types::pid::messages::DeleteControllersMessage);
