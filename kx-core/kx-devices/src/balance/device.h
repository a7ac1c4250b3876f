#pragma once
// The balance: one weight in grams per channel, simulated or an Ohaus balance behind the
// peripheral layer.

#include <cstddef>
#include <cstdint>

#include "kx-core/common/interface/interface.h"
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

class Balance final : public Channelled<Traits> {
 public:
  // On the Sim interface a simulated balance at 0.0 g; on another one an Ohaus balance (sub-kind
  // flag clear) or a simulated balance without readings (flag set).
  static Balance make(std::size_t channels, common::interface::Interface interface, bool sub_kind);

  bool is_sim() const { return std::holds_alternative<Sim>(inner.config); }

  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json& action,
                                                                           std::uint8_t device_id) override;
  kx_types::device::Result<kx_types::device::UpdateResponse> update(
      const common::interface::InterfaceMessage& message) override;
  std::optional<nlohmann::json> get_sim_params() const override;
  std::optional<nlohmann::json> set_sim_params(std::vector<kx_types::device::SimParam> params) override;
  std::optional<double> get_live(const kx_types::device::accessor::Accessor& accessor, std::size_t index) const override;
};

}  // namespace kx_devices::balance

extern template class kx_devices::Channelled<kx_devices::balance::Traits>;
