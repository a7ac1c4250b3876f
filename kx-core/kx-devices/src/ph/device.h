#pragma once
// The pH probe: one pH reading per channel, simulated or on the system's own pH board.

#include <cstddef>
#include <cstdint>

#include "kx-core/common/interface/interface.h"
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

class PhProbe final : public Channelled<Traits> {
 public:
  // On the Sim interface a simulated probe at pH 7.0; on another one the pH board (sub-kind
  // flag clear) or a simulated probe without readings (flag set).
  static PhProbe make(std::size_t channels, common::interface::Interface interface, bool sub_kind);

  bool is_sim() const { return std::holds_alternative<Sim>(inner.config); }

  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json& action,
                                                                           std::uint8_t device_id) override;
  kx_types::device::Result<kx_types::device::UpdateResponse> update(
      const common::interface::InterfaceMessage& message) override;
  std::optional<nlohmann::json> get_sim_params() const override;
  std::optional<nlohmann::json> set_sim_params(std::vector<kx_types::device::SimParam> params) override;
  std::optional<double> get_live(const kx_types::device::accessor::Accessor& accessor, std::size_t index) const override;
};

}  // namespace kx_devices::ph

extern template class kx_devices::Channelled<kx_devices::ph::Traits>;
