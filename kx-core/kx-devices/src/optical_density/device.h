#pragma once
// The optical-density probe: optical density, transmitted and scattered light and McFarland value
// per channel, simulated or on the system's own board.
// This folder holds its records and the operations every channelled kind shares; what the kind
// does with actions, frames and ticks comes with its model.

#include <cstdint>

#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/optical_density/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::optical_density {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::OpticalDensity;
  static constexpr std::string_view debug_name = "OpticalDensityProbe";
  using Live = optical_density::Live;
  using Static = optical_density::Static;
  using Recordable = recordable::Recordable;
  using Emulated = optical_density::Emulated;
  using Config = optical_density::Config;
  using Cache = StopFlag;
  using Stream = kx_types::recordable::types::optical_density::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class OpticalDensityProbe final : public Channelled<Traits> {};

}  // namespace kx_devices::optical_density

extern template class kx_devices::Channelled<kx_devices::optical_density::Traits>;
