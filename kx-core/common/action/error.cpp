/*
 * Renders the action error variant as text in two forms by visiting its five alternatives:
 * to_string for messages and debug_string for logs. It also defines Error's special members and
 * equality here, once. to_string gives a wrong-kind error as the bare kind name, while
 * debug_string wraps it in the alternative's label, for example Pump(Syringe).
 */
#include "kx-core/common/action/error.h"

#include <fmt/format.h>

#include "kx-core/common/types/debug_text.h"
#include "kx-core/common/types/overloaded.h"

namespace common::action::error {

namespace {

// Any kind other than Peristaltic names Syringe, so this two-value enum needs no fallback.
std::string_view name_of(PumpKind kind) { return kind == PumpKind::Peristaltic ? "Peristaltic" : "Syringe"; }

std::string_view name_of(ValveKind kind) {
  switch (kind) {
    case ValveKind::Rotary: return "Rotary";
    case ValveKind::Pinch: return "Pinch";
    case ValveKind::Solenoid: return "Solenoid";
  }
  // Reached only for a value cast from outside the enumerators; it then reads as Rotary.
  return "Rotary";
}

std::string_view name_of(RotaryOrPinchKind kind) { return kind == RotaryOrPinchKind::Rotary ? "Rotary" : "Pinch"; }

}  // namespace

std::string to_string(const Error& error) {
  using types::Overloaded;
  return std::visit(Overloaded{
                        [](const InvalidAction& e) { return "Invalid Action: " + types::quoted(e.text); },
                        [](const WrongPump& e) { return std::string{name_of(e.kind)}; },
                        [](const WrongValve& e) { return std::string{name_of(e.kind)}; },
                        [](const Transparent&) { return std::string{"transparent"}; },
                        [](const WrongRotaryOrPinchValve& e) { return std::string{name_of(e.kind)}; },
                    },
                    error.value);
}

std::string debug_string(const Error& error) {
  using types::Overloaded;
  return std::visit(Overloaded{
                        [](const InvalidAction& e) { return fmt::format("InvalidAction({})", types::quoted(e.text)); },
                        [](const WrongPump& e) { return fmt::format("Pump({})", name_of(e.kind)); },
                        [](const WrongValve& e) { return fmt::format("Valve({})", name_of(e.kind)); },
                        [](const Transparent&) { return std::string{"Transparent"}; },
                        [](const WrongRotaryOrPinchValve& e) { return fmt::format("RotaryOrPinchValve({})", name_of(e.kind)); },
                    },
                    error.value);
}

Error::Error() = default;
Error::Error(const Error&) = default;
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(const Error&) = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::~Error() = default;
// Equal only when both hold the same alternative with equal contents, by std::variant comparison.
bool operator==(const Error& a, const Error& b) { return a.value == b.value; }

}  // namespace common::action::error
