#pragma once
// The test device: a value that grows at a settable rate per channel, simulated or on the test board.
// This folder holds its records and the operations every channelled kind shares; what the kind
// does with actions, frames and ticks comes with its model.

#include <cstdint>

#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/test_device/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::test_device {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::TestDevice;
  static constexpr std::string_view debug_name = "Test";
  using Live = test_device::Live;
  using Static = test_device::Static;
  using Recordable = recordable::Recordable;
  using Emulated = test_device::Emulated;
  using Config = test_device::Config;
  using Cache = StopFlag;
  using Stream = kx_types::recordable::types::test_device::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class Test final : public Channelled<Traits> {};

}  // namespace kx_devices::test_device

extern template class kx_devices::Channelled<kx_devices::test_device::Traits>;
