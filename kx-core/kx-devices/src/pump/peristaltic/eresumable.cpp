// The peristaltic pump's resume after an emergency stop: the offer per channel and the start
// action that resumes the chosen channels, both from the live state cached at the stop.

#include <fmt/format.h>

#include "kx-core/kx-devices/src/pump/common/actions.h"
#include "kx-core/kx-devices/src/pump/common/resume_text.h"
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"

namespace kx_devices::pump::peristaltic {

namespace {

using kx_protocol::device::pump::Mode;
using kx_protocol::device::pump::peristaltic::Status;

// A cached channel that was running in a known mode.
bool resumable(const Live& cached) { return (cached.status == 1 || cached.status == 2) && cached.mode <= 1; }

// For a finite clockwise channel 0 at 2.5 mL/min with target 10 and done 7.5, the text is "Pump 0:
// Resume <mode> <status> operation at 2.5 mL/min for 2.5000 mL."
std::string offer_text(std::size_t index, const Live& cached) {
  const auto mode = static_cast<Mode>(cached.mode);
  const auto head = fmt::format("Pump {}: Resume {} {} operation at {} mL/min", index, to_string(mode),
                                to_string(static_cast<Status>(cached.status)), plain_float(cached.ml_min));
  if (mode == Mode::Continuous) return head + ".";
  return fmt::format("{} for {} mL.", head, four_decimals(cached.ml_target - cached.ml_done));
}

}  // namespace

// Returns nullopt when nothing was cached at the stop. Otherwise it gives one message and one
// action flag per current channel, with the flag 1 only where the cached channel is resumable.
std::optional<kx_types::recipe::RecipeStatusPayloadMessage> Pump::get_eresume_actions() {
  if (!inner.cached) return std::nullopt;
  const auto& cache = *inner.cached;
  kx_types::recipe::RecipeStatusPayloadMessage offer;
  offer.device_id = inner.base.device_id;
  offer.name = inner.base.owned_name();
  // The loop runs over the current channel count, not the cache's size.
  for (std::size_t i = 0; i < size(); ++i) {
    // A channel added after the stop has nothing cached to resume.
    const bool ok = i < cache.size() && resumable(cache[i]);
    offer.messages.push_back(ok ? offer_text(i, cache[i]) : fmt::format("Pump {}: No action.", i));
    offer.actions.push_back(ok ? 1 : 0);
  }
  return offer;
}

// With no cache or a null selection, no action is made. Otherwise it builds a single Start action
// with an entry slot for every current channel. Unselected slots stay as with_channels made them.
std::vector<nlohmann::json> Pump::do_eresume_actions(const std::vector<std::uint8_t>* selection) {
  if (!inner.cached || selection == nullptr) return {};
  const auto& cache = *inner.cached;
  action::Start start;
  start.device_id = inner.base.device_id;
  start.action = common::action::number_of(common::action::ActionCode::Start);
  start.command = common::action::commands::PumpStart::with_channels(size());
  auto& entries = start.command.commands.entries;
  // Bounded by the cache, the entries and the selection, so a shorter selection or cache is never
  // read past its end.
  for (std::size_t i = 0; i < cache.size() && i < entries.size() && i < selection->size(); ++i) {
    if ((*selection)[i] == 0) continue;
    kx_protocol::command::pump::start::Command entry;
    entry.mode = cache[i].mode;
    // The cached status becomes the direction: 1 is clockwise and 2 is counter-clockwise.
    entry.direction = cache[i].status;
    entry.rate_units = static_cast<std::uint8_t>(RateUnits::MlMin);
    entry.rate_value = cache[i].ml_min;
    if (static_cast<Mode>(cache[i].mode) == Mode::Finite) {
      // The remaining volume, target minus done, is narrowed from double to float.
      entry.finite_value = static_cast<float>(cache[i].ml_target - cache[i].ml_done);
      entry.finite_units = static_cast<std::uint8_t>(FiniteUnits::Ml);
    }
    entries[i] = entry;
  }
  std::vector<nlohmann::json> actions;
  // The result always holds exactly this one Start action.
  actions.push_back(common::action::to_json_value(start));
  return actions;
}

}  // namespace kx_devices::pump::peristaltic
