#pragma once
// Record parts every kind's records are made of (declared with the JSON record layer).

#include <string_view>
#include <tuple>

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

}  // namespace kx_devices

template <class T>
struct kx_json::Record<kx_devices::FieldConfig<T>> {
  using R = kx_devices::FieldConfig<T>;
  static constexpr std::string_view name = "Config";
  static constexpr auto fields = std::tuple{kx_json::field("protocol", &R::protocol), kx_json::field("config", &R::config)};
};
