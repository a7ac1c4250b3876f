#pragma once
// The optical-density probe: optical density, transmitted and 90-degree light and McFarland value
// per channel, simulated or on the system's own board with a calibration per channel.

#include <cstddef>
#include <cstdint>

#include "kx-core/common/interface/interface.h"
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

class OpticalDensityProbe final : public Channelled<Traits> {
 public:
  // On the Sim interface a simulated probe at its starting values; on another one the board
  // (sub-kind flag clear, uncalibrated) or a simulated probe without readings (flag set).
  static OpticalDensityProbe make(std::size_t channels, common::interface::Interface interface, bool sub_kind);

  bool is_sim() const { return std::holds_alternative<Sim>(inner.config); }

  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json& action,
                                                                           std::uint8_t device_id) override;
  kx_types::device::Result<kx_types::device::UpdateResponse> update(
      const common::interface::InterfaceMessage& message) override;
  std::optional<nlohmann::json> get_sim_params() const override;
  std::optional<nlohmann::json> set_sim_params(std::vector<kx_types::device::SimParam> params) override;
  std::optional<double> get_live(const kx_types::device::accessor::Accessor& accessor, std::size_t index) const override;
};

}  // namespace kx_devices::optical_density

extern template class kx_devices::Channelled<kx_devices::optical_density::Traits>;
