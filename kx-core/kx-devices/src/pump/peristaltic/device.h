#pragma once
// The peristaltic pump: rate, volumes, status and mode per channel; simulated, a MasterFlex pump or
// the system's stepper-motor board.
// This folder holds its records and the operations every channelled kind shares; what the kind
// does with actions, frames and ticks comes with its model.

#include <cstdint>

#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/pump/peristaltic/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::pump::peristaltic {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::PeristalticPump;
  static constexpr std::string_view debug_name = "Pump";
  using Live = peristaltic::Live;
  using Static = peristaltic::Static;
  using Recordable = recordable::Recordable;
  using Emulated = peristaltic::Emulated;
  using Config = peristaltic::Config;
  using Cache = std::vector<Live>;
  using Stream = kx_types::recordable::types::pump::peristaltic::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class Pump final : public Channelled<Traits> {};

}  // namespace kx_devices::pump::peristaltic

extern template class kx_devices::Channelled<kx_devices::pump::peristaltic::Traits>;
