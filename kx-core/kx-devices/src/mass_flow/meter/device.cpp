#include "kx-core/kx-devices/src/mass_flow/meter/device.h"

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/accessor_kinds.h"
#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/lib/simulated_values.h"
#include "kx-core/kx-devices/src/mass_flow/meter/action.h"

template class kx_devices::Channelled<kx_devices::mass_flow::meter::Traits>;

namespace kx_devices::mass_flow::meter {

namespace {

constexpr std::array<simulated::Value<Live, Emulated>, 1> sim_values{{
    {" value (mL/min)", " ROC (mL/min/s)", " noise (mL/min)", "value", "roc", "noise", &Live::value,
     &Emulated::signal},
}};

}  // namespace

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  Stream::value_type channel;
  channel.value = kx_types::recordable::record_value(recorded.value, live.value, now);
  return channel;
}

MassFlowMeter MassFlowMeter::make(std::size_t channels, common::interface::Interface interface) {
  MassFlowMeter meter;
  meter.start(channels, Sim{});
  if (interface == common::interface::Interface::Sim) {
    for (auto& live : meter.inner.live) live.value = 0.0f;
  }
  return meter;
}

kx_types::device::Result<kx_types::device::ActionResponse> MassFlowMeter::handle_action(const nlohmann::json& json,
                                                                                        std::uint8_t) {
  using kx_types::device::ActionResponse;
  using kx_types::device::Result;
  auto read = action::from_json(*this, json);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::visit(common::types::Overloaded{
                        // Unlike the balance, channels a SetConfig adds start without a reading.
                        [&](const action::SetConfig& a) -> Result<ActionResponse> {
                          if (auto ok = apply_sim_set_config(inner, a.command.base); !ok) {
                            return std::unexpected(std::move(ok.error()));
                          }
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::SetSimParams& a) -> Result<ActionResponse> {
                          set_sim_params(kx_types::device::into_sim_params(a.command));
                          return ActionResponse{};
                        },
                        [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
                          if (a.record) update_recordable(*a.record);
                          return ActionResponse{std::nullopt, true};
                        },
                    },
                    read->value);
}

kx_types::device::Result<kx_types::device::UpdateResponse> MassFlowMeter::update(
    const common::interface::InterfaceMessage& message) {
  if (const auto* tick = std::get_if<common::interface::InterfaceMessage::Sim>(&message.value)) {
    simulated::tick(inner, tick->at, sim_values);
  }
  return kx_types::device::UpdateResponse{};
}

std::optional<nlohmann::json> MassFlowMeter::get_sim_params() const {
  return simulated::sim_params(inner, "Mass flow ", sim_values);
}

std::optional<nlohmann::json> MassFlowMeter::set_sim_params(std::vector<kx_types::device::SimParam> params) {
  simulated::set_sim_params(inner, params, sim_values);
  return std::nullopt;
}

std::optional<double> MassFlowMeter::get_live(const kx_types::device::accessor::Accessor& accessor,
                                              std::size_t index) const {
  if (accessor.code != accessor_kind::mass_flow || index >= inner.live.size()) return std::nullopt;
  const auto& flow = inner.live[index].value;
  if (!flow) return std::nullopt;
  float value = *flow;  // mL/min
  switch (accessor.units.value_or(0)) {
    case 0: break;
    case 1: value = value * 60.0f; break;
    case 2: value = value / 1000.0f; break;
    case 3: value = value * 60.0f / 1000.0f; break;
    default: return std::nullopt;
  }
  return static_cast<double>(value);
}

}  // namespace kx_devices::mass_flow::meter
