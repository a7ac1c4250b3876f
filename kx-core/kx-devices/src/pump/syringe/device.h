#pragma once
// The syringe pump: each channel a syringe whose plunger infuses or withdraws at a rate,
// continuously until the syringe is empty or full, or until a volume has moved, and a rotary
// valve. Rates are held in µL/min, the plunger position as the filled fraction of the syringe
// (0 empty, 1 full). Simulated, it moves at the simulation ticks; as a TriContinent pump its
// actions become frames to the pump and its live state follows the pump's reports.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "kx-core/common/interface/interface.h"
#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/pump/syringe/records.h"
#include "kx-core/kx-protocol/command/pump/change_speed.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/pump/stop.h"
#include "kx-core/kx-protocol/command/valve/valve.h"
#include "kx-core/kx-protocol/device/pump.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::pump::syringe {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::SyringePump;
  static constexpr std::string_view debug_name = "Pump";
  using Live = syringe::Live;
  using Static = syringe::Static;
  using Recordable = recordable::Recordable;
  using Emulated = syringe::Emulated;
  using Config = syringe::Config;
  using Cache = std::vector<Live>;
  using Stream = kx_types::recordable::types::pump::syringe::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

// A rate in µL/min by the rate units code (0 µL/min, 1 µL/h, 2 mL/min, 3 mL/h), in 32-bit floats.
// A code above 3 is InvalidRateUnits; a result that is not finite InvalidFiniteParams.
std::expected<float, kx_protocol::device::pump::syringe::StartParamsError> rate_to_ul_min(std::uint8_t units, float value);

// The start list applied to `live` (and, simulated, to `emulated`), entry i to channel i: each
// entry checked and its rate converted, its mode set; simulated, the channel runs at once;
// finite, the position target is set from the present position by the volume over the
// channel's syringe volume. An entry past the last channel, present or not, is
// "Invalid Index: <channels>". A failure ends the list; what was applied before it stays.
common::error::Result<void> apply_start(const Config& config, const std::vector<Static>& stat, std::vector<Live>& live,
                                        std::vector<Emulated>& emulated,
                                        const kx_protocol::command::pump::start::Commands& commands);

class Pump final : public Channelled<Traits> {
 public:
  // An interface other than Sim with variant 0 makes a TriContinent pump and gives the base that
  // interface; anything else a simulated pump.
  static Pump make(std::size_t channels, common::interface::Interface interface, std::uint8_t variant);

  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json& action,
                                                                           std::uint8_t device_id) override;
  kx_types::device::Result<kx_types::device::UpdateResponse> update(
      const common::interface::InterfaceMessage& message) override;
  void estop() override;
  std::optional<kx_types::recipe::RecipeStatusPayloadMessage> get_eresume_actions() override;
  std::vector<nlohmann::json> do_eresume_actions(const std::vector<std::uint8_t>* selection) override;

  common::error::Result<void> update_from_start_action_command(const kx_protocol::command::pump::start::Commands& commands) {
    return apply_start(inner.config, inner.stat, inner.live, inner.emulated, commands);
  }
  // Simulated: a present entry of 1 stops its channel (rate 0); a TriContinent pump changes
  // nothing here. Either way an entry past the last channel is refused.
  common::error::Result<void> update_from_stop_action_command(const kx_protocol::command::pump::stop::Commands& commands);
  // The given rates, converted, replace the channels' rates; status and mode stay.
  common::error::Result<void> update_from_change_speed_action_command(
      const kx_protocol::command::pump::change_speed::Commands& commands);
  common::error::Result<void> update_from_set_rotary_valve_position_action_command(
      const kx_protocol::command::valve::rotary::set_position::Commands& commands);
  // The given static values replace the stored ones.
  common::error::Result<void> update_from_stat_commands(const kx_protocol::command::pump::syringe::stat::Commands& commands);
};

}  // namespace kx_devices::pump::syringe

extern template class kx_devices::Channelled<kx_devices::pump::syringe::Traits>;
