#pragma once
// The pH probe: one pH reading per channel, simulated or on the system's own pH board.
// This folder holds its records and the operations every channelled kind shares; what the kind
// does with actions, frames and ticks comes with its model.

#include <cstdint>

#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/ph/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::ph {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::PhProbe;
  static constexpr std::string_view debug_name = "PhProbe";
  using Live = ph::Live;
  using Static = ph::Static;
  using Recordable = recordable::Recordable;
  using Emulated = ph::Emulated;
  using Config = ph::Config;
  using Cache = StopFlag;
  using Stream = kx_types::recordable::types::ph::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class PhProbe final : public Channelled<Traits> {};

}  // namespace kx_devices::ph

extern template class kx_devices::Channelled<kx_devices::ph::Traits>;
