#pragma once
// The mass flow meter: one flow in mL/min per channel; simulated only.

#include <cstddef>
#include <cstdint>

#include "kx-core/common/interface/interface.h"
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

class MassFlowMeter final : public Channelled<Traits> {
 public:
  // On the Sim interface every channel at 0.0 mL/min; on another one without readings. Simulated
  // either way.
  static MassFlowMeter make(std::size_t channels, common::interface::Interface interface);


  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json& action,
                                                                           std::uint8_t device_id) override;
  kx_types::device::Result<kx_types::device::UpdateResponse> update(
      const common::interface::InterfaceMessage& message) override;
  std::optional<nlohmann::json> get_sim_params() const override;
  std::optional<nlohmann::json> set_sim_params(std::vector<kx_types::device::SimParam> params) override;
  std::optional<double> get_live(const kx_types::device::accessor::Accessor& accessor, std::size_t index) const override;
};

}  // namespace kx_devices::mass_flow::meter

extern template class kx_devices::Channelled<kx_devices::mass_flow::meter::Traits>;
