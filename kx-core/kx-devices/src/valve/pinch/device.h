#pragma once
// The pinch valve: one position per channel (1.0 fully open), simulated or on the pinch valve board.
// This folder holds its records and the operations every channelled kind shares; what the kind
// does with actions, frames and ticks comes with its model.

#include <cstdint>

#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/valve/pinch/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::valve::pinch {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::PinchValve;
  static constexpr std::string_view debug_name = "PinchValve";
  using Live = pinch::Live;
  using Static = pinch::Static;
  using Recordable = recordable::Recordable;
  using Emulated = pinch::Emulated;
  using Config = pinch::Config;
  using Cache = StopFlag;
  using Stream = kx_types::recordable::types::valve::pinch::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class PinchValve final : public Channelled<Traits> {};

}  // namespace kx_devices::valve::pinch

extern template class kx_devices::Channelled<kx_devices::valve::pinch::Traits>;
