#pragma once
// The balance: one weight in grams per channel, simulated or an Ohaus balance.
// This folder holds its records and the operations every channelled kind shares; what the kind
// does with actions, frames and ticks comes with its model.

#include <cstdint>

#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/balance/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::balance {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::Balance;
  static constexpr std::string_view debug_name = "Balance";
  using Live = balance::Live;
  using Static = balance::Static;
  using Recordable = recordable::Recordable;
  using Emulated = balance::Emulated;
  using Config = balance::Config;
  using Cache = StopFlag;
  using Stream = kx_types::recordable::types::balance::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class Balance final : public Channelled<Traits> {};

}  // namespace kx_devices::balance

extern template class kx_devices::Channelled<kx_devices::balance::Traits>;
