#pragma once
// The temperature probe: one temperature in degrees Celsius per channel, with a display icon and
// range; simulated only.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "kx-core/common/interface/interface.h"
#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/temperature/action.h"
#include "kx-core/kx-devices/src/temperature/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::temperature {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::TemperatureProbe;
  static constexpr std::string_view debug_name = "TemperatureProbe";
  using Live = temperature::Live;
  using Static = temperature::Static;
  using Recordable = recordable::Recordable;
  using Emulated = temperature::Emulated;
  using Config = temperature::Config;
  using Cache = StopFlag;
  using Stream = kx_types::recordable::types::temperature::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class TemperatureProbe final : public Channelled<Traits> {
 public:
  // On the Sim interface the channels take the template's icon and range (as far as both have
  // channels) and start at 25.0 degrees within that range; on another interface they have no
  // readings and the template is not used.
  static TemperatureProbe make(std::size_t channels, common::interface::Interface interface, const std::optional<State>& probe_template);


  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json& action,
                                                                           std::uint8_t device_id) override;
  kx_types::device::Result<kx_types::device::UpdateResponse> update(
      const common::interface::InterfaceMessage& message) override;
  // What an action read from JSON does; a SetConfig whose static list names an icon the probe
  // does not know stops there with "invalid icon: <code>".
  kx_types::device::Result<kx_types::device::ActionResponse> handle(action::Action action);
  std::optional<nlohmann::json> get_sim_params() const override;
  std::optional<nlohmann::json> set_sim_params(std::vector<kx_types::device::SimParam> params) override;
  std::optional<double> get_live(const kx_types::device::accessor::Accessor& accessor, std::size_t index) const override;
};

}  // namespace kx_devices::temperature

extern template class kx_devices::Channelled<kx_devices::temperature::Traits>;
