#pragma once
// The pinch valve: one position per channel (0.0 closed to 1.0 open), simulated or on the
// system's pinch valve board.

#include <cstddef>
#include <cstdint>

#include "kx-core/common/interface/interface.h"
#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/valve/pinch/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::valve::pinch {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::PinchValve;
  static constexpr std::string_view debug_name = "PinchValve";
  using Live = pinch::Live;
  using Static = pinch::Static;
  using Recordable = recordable::Recordable;
  using Emulated = pinch::Emulated;
  using Config = pinch::Config;
  using Cache = StopFlag;
  using Stream = kx_types::recordable::types::valve::pinch::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class PinchValve final : public Channelled<Traits> {
 public:
  // On the Sim interface a simulated valve, fully open; on another one the board (sub-kind flag
  // clear, positions 0.0 until the board reports) or a simulated valve at 0.0 (flag set).
  static PinchValve make(std::size_t channels, common::interface::Interface interface, bool sub_kind);

  bool is_sim() const { return std::holds_alternative<Sim>(inner.config); }

  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json& action,
                                                                           std::uint8_t device_id) override;
  kx_types::device::Result<kx_types::device::UpdateResponse> update(
      const common::interface::InterfaceMessage& message) override;
  std::optional<double> get_live(const kx_types::device::accessor::Accessor& accessor, std::size_t index) const override;
};

}  // namespace kx_devices::valve::pinch

extern template class kx_devices::Channelled<kx_devices::valve::pinch::Traits>;
