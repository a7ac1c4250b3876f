/*
 * Reads a syringe-pump action from JSON into the `Action` variant and writes it back as compact
 * JSON text. `from_json` reads the action code first. For set-config, initialize and set-plunger,
 * whether the config holds the `Sim` alternative picks between simulated and board forms. The
 * simulated initialize and set-plunger are built from the code alone, while their board forms read
 * the full command. `debug_text` reverses the wrapping for these variants before serialising.
 */
#include "kx-core/kx-devices/src/pump/syringe/action.h"

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/action.h"
#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::pump::syringe::action::SimSetConfig);
KX_JSON_COMPILE_HERE(kx_devices::pump::syringe::action::TriContinentSetConfig);
KX_JSON_COMPILE_HERE(kx_devices::pump::syringe::action::SetRotaryValvePosition);
KX_JSON_COMPILE_HERE(kx_devices::pump::syringe::action::Initialize);

namespace kx_devices::pump::syringe::action {

namespace {

// Reads the command type that `A` holds and wraps the result; a read error is passed through
// unchanged.
template <class A>
common::error::Result<Action> read_as(const nlohmann::json& action) {
  auto read = to_action<decltype(A::command)>(action);
  if (!read) return std::unexpected(std::move(read.error()));
  return Action{std::move(*read)};
}

// Builds an action carrying only its numeric code and no command.
common::action::Action<common::action::NoCommand> bare(common::action::ActionCode code) {
  common::action::Action<common::action::NoCommand> action;
  action.action = common::action::number_of(code);
  return action;
}

}  // namespace

common::error::Result<Action> from_json(const Config& config, const nlohmann::json& action) {
  auto code = action_code(action);
  if (!code) return std::unexpected(std::move(code.error()));
  // The config alternative decides which family's form a shared code is read as.
  const bool sim = std::holds_alternative<Sim>(config);
  using common::action::ActionCode;
  using common::action::number_of;
  switch (*code) {
    case number_of(ActionCode::SetConfig):
      if (sim) return read_as<SimSetConfig>(action);
      return read_as<TriContinentSetConfig>(action);
    case number_of(ActionCode::UpdateRecord): return read_as<UpdateRecord>(action);
    case number_of(ActionCode::Start): return read_as<Start>(action);
    case number_of(ActionCode::Stop): return read_as<Stop>(action);
    case number_of(ActionCode::ChangeSpeed): return read_as<ChangeSpeed>(action);
    case number_of(ActionCode::SetPosition): return read_as<SetRotaryValvePosition>(action);
    case number_of(ActionCode::Initialize):
      // The simulated form ignores everything in the JSON beyond the code.
      if (sim) return Action{SimInitialize{bare(ActionCode::Initialize)}};
      return read_as<Initialize>(action);
    case number_of(ActionCode::SetPlunger):
      if (sim) return Action{SimSetPlunger{bare(ActionCode::SetPlunger)}};
      {
        // The board's plunger command is read directly and wrapped, instead of going through
        // `read_as`.
        auto read = to_action<common::action::commands::TricontinentSetPlunger>(action);
        if (!read) return std::unexpected(std::move(read.error()));
        return Action{SetPlunger{std::move(*read)}};
      }
    // Codes with no case here are refused with the JSON that was given.
    default: return std::unexpected(refused_action(action));
  }
}

// Wrapper variants serialise their inner action; every other alternative is serialised directly.
std::string debug_text(const Action& action) {
  return std::visit(common::types::Overloaded{
                        [](const SimInitialize& a) { return kx_json::compact_text(common::action::to_json_value(a.action)); },
                        [](const SimSetPlunger& a) { return kx_json::compact_text(common::action::to_json_value(a.action)); },
                        [](const SetPlunger& a) { return kx_json::compact_text(common::action::to_json_value(a.action)); },
                        [](const auto& a) { return kx_json::compact_text(common::action::to_json_value(a)); },
                    },
                    action.value);
}

}  // namespace kx_devices::pump::syringe::action
