#pragma once
// The temperature probe: one temperature in degrees Celsius per channel; simulated only.
// This folder holds its records and the operations every channelled kind shares; what the kind
// does with actions, frames and ticks comes with its model.

#include <cstdint>

#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/temperature/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::temperature {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::TemperatureProbe;
  static constexpr std::string_view debug_name = "TemperatureProbe";
  using Live = temperature::Live;
  using Static = temperature::Static;
  using Recordable = recordable::Recordable;
  using Emulated = temperature::Emulated;
  using Config = temperature::Config;
  using Cache = StopFlag;
  using Stream = kx_types::recordable::types::temperature::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class TemperatureProbe final : public Channelled<Traits> {};

}  // namespace kx_devices::temperature

extern template class kx_devices::Channelled<kx_devices::temperature::Traits>;
