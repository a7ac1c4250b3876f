#pragma once
// The syringe pump: rate, finite run, plunger and valve per channel; simulated or a TriContinent pump.
// This folder holds its records and the operations every channelled kind shares; what the kind
// does with actions, frames and ticks comes with its model.

#include <cstdint>

#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/pump/syringe/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::pump::syringe {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::SyringePump;
  static constexpr std::string_view debug_name = "Pump";
  using Live = syringe::Live;
  using Static = syringe::Static;
  using Recordable = recordable::Recordable;
  using Emulated = syringe::Emulated;
  using Config = syringe::Config;
  using Cache = std::vector<Live>;
  using Stream = kx_types::recordable::types::pump::syringe::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class Pump final : public Channelled<Traits> {};

}  // namespace kx_devices::pump::syringe

extern template class kx_devices::Channelled<kx_devices::pump::syringe::Traits>;
