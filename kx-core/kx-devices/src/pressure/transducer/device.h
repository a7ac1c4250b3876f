#pragma once
// The pressure transducer: one pressure in torr per channel, simulated or a SciLog sensor behind
// the peripheral layer.

#include <cstddef>
#include <cstdint>

#include "kx-core/common/interface/interface.h"
#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/pressure/transducer/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::pressure::transducer {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::PressureTransducer;
  static constexpr std::string_view debug_name = "PressureTransducer";
  using Live = transducer::Live;
  using Static = transducer::Static;
  using Recordable = recordable::Recordable;
  using Emulated = transducer::Emulated;
  using Config = transducer::Config;
  using Cache = StopFlag;
  using Stream = kx_types::recordable::types::pressure::transducer::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class PressureTransducer final : public Channelled<Traits> {
 public:
  // On the Sim interface a simulated transducer at 0.0 torr; on another one a SciLog sensor
  // (sub-kind flag clear) or a simulated transducer without readings (flag set).
  static PressureTransducer make(std::size_t channels, common::interface::Interface interface, bool sub_kind);

  bool is_sim() const { return std::holds_alternative<Sim>(inner.config); }

  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json& action,
                                                                           std::uint8_t device_id) override;
  kx_types::device::Result<kx_types::device::UpdateResponse> update(
      const common::interface::InterfaceMessage& message) override;
  std::optional<nlohmann::json> get_sim_params() const override;
  std::optional<nlohmann::json> set_sim_params(std::vector<kx_types::device::SimParam> params) override;
  std::optional<double> get_live(const kx_types::device::accessor::Accessor& accessor, std::size_t index) const override;
};

}  // namespace kx_devices::pressure::transducer

extern template class kx_devices::Channelled<kx_devices::pressure::transducer::Traits>;
