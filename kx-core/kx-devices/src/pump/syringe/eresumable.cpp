// The syringe pump's resume after an emergency stop: the offer per channel and the start action
// that resumes the chosen channels, both from the live state cached at the stop.

#include <cmath>

#include <fmt/format.h>

#include "kx-core/kx-devices/src/pump/common/actions.h"
#include "kx-core/kx-devices/src/pump/common/resume_text.h"
#include "kx-core/kx-devices/src/pump/syringe/device.h"

namespace kx_devices::pump::syringe {

namespace {

using kx_protocol::device::pump::Mode;
using kx_protocol::device::pump::syringe::Status;

bool resumable(const Live& cached) { return (cached.status == 1 || cached.status == 2) && cached.mode <= 1; }

// µL still to move in a finite run: what lies between the cached position and its target.
float remaining_ul(const Live& cached, const std::vector<Static>& stat, std::size_t index) {
  const float volume = index < stat.size() ? stat[index].syringe_volume_ul : 0.0f;
  return std::fabs(cached.position_target - cached.position) * volume;
}

}  // namespace

std::optional<kx_types::recipe::RecipeStatusPayloadMessage> Pump::get_eresume_actions() {
  if (!inner.cached) return std::nullopt;
  const auto& cache = *inner.cached;
  kx_types::recipe::RecipeStatusPayloadMessage offer;
  offer.device_id = inner.base.device_id;
  offer.name = inner.base.owned_name();
  for (std::size_t i = 0; i < size(); ++i) {
    // A channel added after the stop has nothing cached to resume.
    const bool ok = i < cache.size() && resumable(cache[i]);
    if (!ok) {
      offer.messages.push_back(fmt::format("Pump {}: No action.", i));
    } else {
      const auto mode = static_cast<Mode>(cache[i].mode);
      auto text = fmt::format("Pump {}: Resume {} {} operation at {} uL/min", i, to_string(mode),
                              to_string(static_cast<Status>(cache[i].status)), plain_float(cache[i].ul_min));
      if (mode == Mode::Continuous) {
        text += ".";
      } else {
        text += fmt::format(" for {} uL.", four_decimals(remaining_ul(cache[i], inner.stat, i)));
      }
      offer.messages.push_back(std::move(text));
    }
    offer.actions.push_back(ok ? 1 : 0);
  }
  return offer;
}

std::vector<nlohmann::json> Pump::do_eresume_actions(const std::vector<std::uint8_t>* selection) {
  if (!inner.cached || selection == nullptr) return {};
  const auto& cache = *inner.cached;
  action::Start start;
  start.device_id = inner.base.device_id;
  start.action = common::action::number_of(common::action::ActionCode::Start);
  start.command = common::action::commands::PumpStart::with_channels(size());
  auto& entries = start.command.commands.entries;
  for (std::size_t i = 0; i < cache.size() && i < entries.size() && i < selection->size(); ++i) {
    if ((*selection)[i] == 0) continue;
    kx_protocol::command::pump::start::Command entry;
    entry.mode = cache[i].mode;
    entry.direction = cache[i].status;
    entry.rate_units = 0;  // µL/min
    entry.rate_value = cache[i].ul_min;
    if (static_cast<Mode>(cache[i].mode) == Mode::Finite) {
      entry.finite_value = remaining_ul(cache[i], inner.stat, i);
      entry.finite_units = static_cast<std::uint8_t>(kx_protocol::device::pump::syringe::FiniteUnits::Ul);
    }
    entries[i] = entry;
  }
  std::vector<nlohmann::json> actions;
  actions.push_back(common::action::to_json_value(start));
  return actions;
}

}  // namespace kx_devices::pump::syringe
