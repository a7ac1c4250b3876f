#pragma once
// The test device: per channel a counter that grows by a settable rate, simulated or on the
// system's test board.

#include <cstddef>
#include <cstdint>

#include "kx-core/common/interface/interface.h"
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

class Test final : public Channelled<Traits> {
 public:
  // On the Sim interface simulated; on another one the test board (sub-kind flag clear, rate 100
  // configured per channel) or simulated (flag set). Every channel starts at value 0, rate 0.
  static Test make(std::size_t channels, common::interface::Interface interface, bool sub_kind);

  bool is_sim() const { return std::holds_alternative<Sim>(inner.config); }

  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json& action,
                                                                           std::uint8_t device_id) override;
  kx_types::device::Result<kx_types::device::UpdateResponse> update(
      const common::interface::InterfaceMessage& message) override;
};

}  // namespace kx_devices::test_device

extern template class kx_devices::Channelled<kx_devices::test_device::Traits>;
