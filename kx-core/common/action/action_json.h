/*
 * Teaches the kx_json record layer to read and write device actions and their parts. Two
 * hand-written codecs cover the command with no payload and the three-element simulation tuple.
 * Field tables cover Action, DeviceBaseData, SetConfigActionCommand and ActionCommand, each
 * listing its fields in member order. The instantiations every device kind reads are declared
 * compiled once, so callers share a single reader and writer. to_json_value turns an action into a
 * value with sorted keys.
 */
#pragma once

// How device actions and their parts are read and written by the JSON record layer.

#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/action.h"
#include "kx-core/common/action/command.h"
#include "kx-core/common/action/device_base_data.h"
#include "kx-core/common/action/set_config.h"
#include "kx-core/common/action/sim_params.h"
#include "kx-core/common/interface/interface_json.h"
#include "kx-core/common/types/fixed_text_json.h"
#include "kx-core/kx-json/json.h"

// The command of UpdateRecord: null, or no key at all; anything else is "expected unit".
template <>
struct kx_json::Codec<common::action::NoCommand> {
  template <class S>
  static kx_json::Status read(S& source, common::action::NoCommand&) {
    auto found = kx_json::take_scalar(source, "unit");
    if (!found) return std::unexpected(found.error());
    // Any scalar other than null, such as 0 or "", is refused as an invalid type against "unit".
    if (found->kind != kx_json::Scalar::Kind::null) {
      return std::unexpected(source.positioned(kx_json::invalid_type(*found, "unit")));
    }
    return {};
  }
  template <class W>
  static void write(W& sink, const common::action::NoCommand&) {
    sink.null();
  }
};

// [value, roc, noise]: exactly three numbers or nulls.
template <>
struct kx_json::Codec<common::action::SetSimParamCommandT> {
  static constexpr std::string_view expected = "tuple struct SetSimParamCommandT";

  template <class S>
  static kx_json::Status read(S& source, common::action::SetSimParamCommandT& out) {
    auto kind = source.peek();
    if (!kind) return std::unexpected(kind.error());
    // Anything but an array is refused with the tuple's type name.
    if (*kind != kx_json::Peek::array) return std::unexpected(source.invalid_type_here(expected));
    if (auto ok = source.begin_array(); !ok) return ok;
    // Exactly out.size() (three) elements are read. A short array such as [1, 2] runs out at i = 2
    // and reports invalid length 2 against "tuple struct SetSimParamCommandT with 3 elements".
    for (std::size_t i = 0; i < out.size(); ++i) {
      auto more = source.next_element();
      // Every failure after begin_array is passed through close_array before it is returned; only
      // end_array's own failure is positioned directly.
      if (!more) return std::unexpected(source.close_array(more.error()));
      if (!*more) {
        return std::unexpected(
            source.close_array(kx_json::invalid_length(i, fmt::format("{} with {} elements", expected, out.size()))));
      }
      if (auto ok = kx_json::Codec<std::optional<float>>::read(source, out[i]); !ok) {
        return std::unexpected(source.close_array(ok.error()));
      }
    }
    // Reached after exactly three elements, so an array holding more fails here.
    if (auto ok = source.end_array(); !ok) return std::unexpected(source.positioned(ok.error()));
    return {};
  }
  template <class W>
  static void write(W& sink, const common::action::SetSimParamCommandT& value) {
    sink.begin_array();
    // Always writes all three entries, absent ones in the optional codec's form.
    for (const auto& entry : value) kx_json::Codec<std::optional<float>>::write(sink, entry);
    sink.end_array();
  }
};

template <class Command>
struct kx_json::Record<common::action::Action<Command>> {
  using T = common::action::Action<Command>;
  // For NoCommand, "command" may be missing and falls back to its default; for every other command
  // type the key is required.
  static constexpr auto command_field() {
    if constexpr (std::is_same_v<Command, common::action::NoCommand>) {
      return kx_json::field_or_default("command", &T::command);
    } else {
      return kx_json::field("command", &T::command);
    }
  }
  static constexpr std::string_view name = "Action";
  // The tuple follows member order, which is the key order of written actions.
  static constexpr auto fields = std::tuple{
      kx_json::field("device_id", &T::device_id),
      kx_json::field("action", &T::action),
      kx_json::field("record", &T::record),
      command_field(),
  };
};

template <>
struct kx_json::Record<common::action::DeviceBaseData> {
  using T = common::action::DeviceBaseData;
  static constexpr std::string_view name = "DeviceBaseData";
  static constexpr auto fields = std::tuple{
      kx_json::field("name", &T::name),
      kx_json::field("size", &T::size),
      kx_json::field("interface", &T::interface),
  };
};
KX_JSON_COMPILED_ONCE(common::action::DeviceBaseData);

template <class Stat, class Config>
struct kx_json::Record<common::action::SetConfigActionCommand<Stat, Config>> {
  using T = common::action::SetConfigActionCommand<Stat, Config>;
  static constexpr std::string_view name = "SetConfigActionCommand";
  static constexpr auto fields = std::tuple{
      kx_json::field("base", &T::base),
      kx_json::field("stat", &T::stat),
      kx_json::field("config", &T::config),
  };
};

// Read by every device kind: compiled once here.
KX_JSON_COMPILED_ONCE(common::action::Action<common::action::NoCommand>);
KX_JSON_COMPILED_ONCE(common::action::Action<common::action::CommonSetConfig>);

template <class Commands>
struct kx_json::Record<common::action::ActionCommand<Commands>> {
  using T = common::action::ActionCommand<Commands>;
  static constexpr std::string_view name = "ActionCommand";
  static constexpr auto fields = std::tuple{
      kx_json::field("commands", &T::commands),
  };
};

namespace common::action {

// The action as a JSON value. Actions built inside the hub (PID outputs, emergency resumes) are
// handed on as such values, so their keys come out in ascending order when written.
template <class Command>
nlohmann::json to_json_value(const Action<Command>& action) {
  // Sorted rather than in member order, so the keys come out as action, command, device_id,
  // record.
  return kx_json::to_sorted_value(action);
}

}  // namespace common::action
