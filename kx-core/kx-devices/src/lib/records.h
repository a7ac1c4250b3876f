#pragma once
// Record parts every kind's records are made of (declared with the JSON record layer).

#include <cmath>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/device/device_t.h"
#include "kx-core/kx-types/recordable/recordable.h"

namespace kx_devices {

using kx_types::device::ConfigT;
using kx_types::device::ProtocolVersion;

// A value's recording state as every new channel starts it: OnChange, not recording, nothing
// seen yet.
template <class T>
kx_types::recordable::Recordable<T> new_recordable() {
  kx_types::recordable::Recordable<T> recordable;
  recordable.kind = kx_types::recordable::OnChange{};
  return recordable;
}

// The content of a hardware variant of the name-or-object form: the protocol and the
// per-channel entries under "config" (where a tag-and-content variant has ConfigT's "data").
template <class T>
struct FieldConfig {
  ProtocolVersion protocol = ProtocolVersion::V1;
  T config{};

  friend bool operator==(const FieldConfig&, const FieldConfig&) = default;
};

// The e-stop cache of a kind that keeps nothing to resume: only whether a stop happened.
using StopFlag = bool;

// Whether every required float of a declared record is finite. JSON has no spelling for NaN or
// an infinity, so such a value is written as null, and a record with null in a required float
// does not read back. A kind checks an entry a frame or an action would give it, and refuses the
// frame or the action with its own error (optional floats may be absent, so they are not checked).
template <class R>
bool required_floats_finite(const R& record) {
  bool finite = true;
  std::apply(
      [&](const auto&... field) {
        auto check = [&](const auto& value) {
          using V = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_floating_point_v<V>) finite = finite && std::isfinite(value);
        };
        (check(record.*(field.member)), ...);
      },
      kx_json::Record<R>::fields);
  return finite;
}

}  // namespace kx_devices

template <class T>
struct kx_json::Record<kx_devices::FieldConfig<T>> {
  using R = kx_devices::FieldConfig<T>;
  static constexpr std::string_view name = "Config";
  static constexpr auto fields = std::tuple{kx_json::field("protocol", &R::protocol), kx_json::field("config", &R::config)};
};
