#pragma once
// The solenoid valve: one position per channel, set by actions only. It exists only simulated:
// it never sends a frame, and ticks leave it as it is.

#include <cstddef>
#include <cstdint>

#include "kx-core/common/interface/interface.h"
#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/valve/solenoid/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::valve::solenoid {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::SolenoidValve;
  static constexpr std::string_view debug_name = "SolenoidValve";
  using Live = solenoid::Live;
  using Static = solenoid::Static;
  using Recordable = recordable::Recordable;
  using Emulated = solenoid::Emulated;
  using Config = solenoid::Config;
  using Cache = StopFlag;
  using Stream = kx_types::recordable::types::valve::solenoid::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class SolenoidValve final : public Channelled<Traits> {
 public:
  // A valve of `channels` channels at position 0, not recording; simulated whatever the
  // interface asked for.
  static SolenoidValve make(std::size_t channels, common::interface::Interface interface);

  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json& action,
                                                                           std::uint8_t device_id) override;
  kx_types::device::Result<kx_types::device::UpdateResponse> update(
      const common::interface::InterfaceMessage& message) override;
};

}  // namespace kx_devices::valve::solenoid

extern template class kx_devices::Channelled<kx_devices::valve::solenoid::Traits>;
