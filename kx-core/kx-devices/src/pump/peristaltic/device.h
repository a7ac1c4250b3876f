#pragma once
// The peristaltic pump: each channel a pump head running at a rate, continuously or until a
// target volume is pumped. Rates are held in mL/min and volumes in mL; commands give them in
// other units, which the pump converts by its configuration. Simulated, it moves at the
// simulation ticks; with a board (the system's stepper-motor board, a MasterFlex pump on the
// mixed-signal interface) its actions become frames to the board and its live state follows the
// board's reports.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "kx-core/common/interface/interface.h"
#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/pump/peristaltic/records.h"
#include "kx-core/kx-protocol/command/pump/change_speed.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/pump/stop.h"
#include "kx-core/kx-protocol/device/pump.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::pump::peristaltic {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::PeristalticPump;
  static constexpr std::string_view debug_name = "Pump";
  using Live = peristaltic::Live;
  using Static = peristaltic::Static;
  using Recordable = recordable::Recordable;
  using Emulated = peristaltic::Emulated;
  using Config = peristaltic::Config;
  using Cache = std::vector<Live>;
  using Stream = kx_types::recordable::types::pump::peristaltic::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

using kx_protocol::device::pump::peristaltic::FiniteUnits;
using kx_protocol::device::pump::peristaltic::RateUnits;
using kx_protocol::device::pump::peristaltic::StartParamsError;

// ---- conversions by configuration (all arithmetic in 32-bit floats) ----

// A rate in mL/min. Rpm: simulated 24 revolutions per mL, the board's rev_per_ml; not for a
// MasterFlex pump. A scaling the channel lacks, or that is 0, and a result that is not finite,
// are InvalidFiniteParams.
std::expected<float, StartParamsError> rate_value_to_ml_min(const Config& config, RateUnits units, std::size_t channel,
                                                            float value);
// A finite amount in mL, given the rate already in mL/min. No amount or no units:
// InvalidFiniteParams; Steps and Degrees as a motor of 200 steps (the board: steps_per_rev) on a
// head of 24 revolutions per mL (rev_per_ml); Revolutions are taken by no configuration.
std::expected<float, StartParamsError> finite_value_to_ml_to_do(const Config& config, bool has_value,
                                                                std::optional<FiniteUnits> units, std::size_t channel,
                                                                float value, float ml_min);

// The start list applied to `live` (and, simulated, to `emulated`), entry i to channel i: each
// entry checked, its mode set, then its rate and (finite) its target converted; simulated, the
// channel runs at once at the rate in the entry's direction. An entry past the last channel,
// present or not, is "Invalid Index: <channels>". A failure ends the list; what was applied
// before it stays, including the failing entry's mode.
common::error::Result<void> apply_start(const Config& config, std::vector<Live>& live, std::vector<Emulated>& emulated,
                                        const kx_protocol::command::pump::start::Commands& commands);

class Pump final : public Channelled<Traits> {
 public:
  // `variant` chooses the hardware for an interface other than Sim: 0 the stepper-motor board, 1
  // a MasterFlex pump on the mixed-signal interface, any other the simulated pump. The base
  // takes the interface only with hardware.
  static Pump make(std::size_t channels, common::interface::Interface interface, std::uint8_t variant);

  kx_types::device::Result<kx_types::device::ActionResponse> handle_action(const nlohmann::json& action,
                                                                           std::uint8_t device_id) override;
  kx_types::device::Result<kx_types::device::UpdateResponse> update(
      const common::interface::InterfaceMessage& message) override;
  void estop() override;
  std::optional<kx_types::recipe::RecipeStatusPayloadMessage> get_eresume_actions() override;
  std::vector<nlohmann::json> do_eresume_actions(const std::vector<std::uint8_t>* selection) override;
  std::optional<double> get_live(const kx_types::device::accessor::Accessor& accessor,
                                 std::size_t index) const override;

  std::expected<float, StartParamsError> rate_value_to_ml_min(RateUnits units, std::size_t channel, float value) const {
    return peristaltic::rate_value_to_ml_min(inner.config, units, channel, value);
  }
  std::expected<float, StartParamsError> finite_value_to_ml_to_do(bool has_value, std::optional<FiniteUnits> units,
                                                                  std::size_t channel, float value, float ml_min) const {
    return peristaltic::finite_value_to_ml_to_do(inner.config, has_value, units, channel, value, ml_min);
  }

  common::error::Result<void> update_from_start_action_command(const kx_protocol::command::pump::start::Commands& commands) {
    return apply_start(inner.config, inner.live, inner.emulated, commands);
  }
  // Simulated: a present entry of 1 stops its channel (rate 0). With hardware nothing changes
  // here: the board reports its own state. A list longer than the channels is refused either way.
  common::error::Result<void> update_from_stop_action_command(const kx_protocol::command::pump::stop::Commands& commands);
  // The given rates, converted, replace the channels' rates; status and mode stay.
  common::error::Result<void> update_from_change_speed_action_command(
      const kx_protocol::command::pump::change_speed::Commands& commands);
  // The given static values replace the stored ones.
  common::error::Result<void> update_from_stat_commands(const kx_protocol::command::pump::peristaltic::stat::Commands& commands);
};

}  // namespace kx_devices::pump::peristaltic

extern template class kx_devices::Channelled<kx_devices::pump::peristaltic::Traits>;
