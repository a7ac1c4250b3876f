#pragma once
// The mass flow meter: one flow in mL/min per channel; simulated only.
// This folder holds its records and the operations every channelled kind shares; what the kind
// does with actions, frames and ticks comes with its model.

#include <cstdint>

#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/mass_flow/meter/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::mass_flow::meter {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::MassFlowMeter;
  static constexpr std::string_view debug_name = "MassFlowMeter";
  using Live = meter::Live;
  using Static = meter::Static;
  using Recordable = recordable::Recordable;
  using Emulated = meter::Emulated;
  using Config = meter::Config;
  using Cache = StopFlag;
  using Stream = kx_types::recordable::types::mass_flow::meter::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class MassFlowMeter final : public Channelled<Traits> {};

}  // namespace kx_devices::mass_flow::meter

extern template class kx_devices::Channelled<kx_devices::mass_flow::meter::Traits>;
