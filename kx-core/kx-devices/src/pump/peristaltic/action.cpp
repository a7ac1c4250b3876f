/*
 * Reads peristaltic pump actions from JSON. The action number picks the case. For SetConfig and
 * SetCalibration, the alternative held by the configuration then picks the family's record. All
 * other numbers go to the configuration-free reader. debug_text turns any case back into compact
 * JSON. The JSON codecs for the set-config and calibration records are compiled here.
 */
#include "kx-core/kx-devices/src/pump/peristaltic/action.h"

#include "kx-core/kx-devices/src/lib/action.h"
#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::action::SimSetConfig);
KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::action::MasterFlexSetConfig);
KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::action::KestrixSetConfig);
KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::action::MasterFlexSetCalibration);

namespace kx_devices::pump::peristaltic::action {

namespace {

// Reads the action with A's command type and places the result in the Action variant. A reading
// error is passed up unchanged.
template <class A>
common::error::Result<Action> read_as(const nlohmann::json& action) {
  auto read = to_action<decltype(A::command)>(action);
  if (!read) return std::unexpected(std::move(read.error()));
  return Action{std::move(*read)};
}

}  // namespace

common::error::Result<Action> from_json(const Config& config, const nlohmann::json& action) {
  auto code = action_code(action);
  if (!code) return std::unexpected(std::move(code.error()));
  // A configuration that is neither MasterFlex nor Kestrix is treated as Sim, so its SetConfig
  // reads as SimSetConfig.
  const bool masterflex = std::holds_alternative<types::masterflex::config::Config>(config);
  const bool kestrix = std::holds_alternative<types::kestrix::config::Config>(config);
  using common::action::ActionCode;
  using common::action::number_of;
  switch (*code) {
    case number_of(ActionCode::SetConfig):
      if (masterflex) return read_as<MasterFlexSetConfig>(action);
      if (kestrix) return read_as<KestrixSetConfig>(action);
      return read_as<SimSetConfig>(action);
    case number_of(ActionCode::SetCalibration):
      if (masterflex) return read_as<MasterFlexSetCalibration>(action);
      if (kestrix) {
        // This is read as its own command and wrapped explicitly. Its list has the stop list's
        // type, so read_as could not keep it a distinct case.
        auto read = to_action<common::action::commands::KestrixCalcFrequency>(action);
        if (!read) return std::unexpected(std::move(read.error()));
        return Action{KestrixSetCalibration{std::move(*read)}};
      }
      // A Sim configuration has no calibration, so the action is refused.
      return std::unexpected(refused_action(action));
    // Codes shared by every configuration are handed to the one-argument reader, which reads the
    // code again.
    default: return from_json(action);
  }
}

common::error::Result<Action> from_json(const nlohmann::json& action) {
  auto code = action_code(action);
  if (!code) return std::unexpected(std::move(code.error()));
  using common::action::ActionCode;
  using common::action::number_of;
  switch (*code) {
    case number_of(ActionCode::UpdateRecord): return read_as<UpdateRecord>(action);
    case number_of(ActionCode::Start): return read_as<Start>(action);
    case number_of(ActionCode::Stop): return read_as<Stop>(action);
    case number_of(ActionCode::ChangeSpeed): return read_as<ChangeSpeed>(action);
    default: return std::unexpected(refused_action(action));
  }
}

std::string debug_text(const Action& action) {
  return std::visit(
      [](const auto& a) {
        // KestrixSetCalibration is the only wrapper case, so its inner action is the one
        // serialised.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, KestrixSetCalibration>) {
          return kx_json::compact_text(common::action::to_json_value(a.action));
        } else {
          return kx_json::compact_text(common::action::to_json_value(a));
        }
      },
      action.value);
}

}  // namespace kx_devices::pump::peristaltic::action
