/*
 * Turns the core types component's error into user-facing text and holds the header's out-of-line
 * copy, move and destroy members. display visits the variant and picks, at compile time, the text
 * function of whichever part's error it holds.
 */
#include "kx-core/kx-types/error/error.h"

#include <type_traits>

namespace kx_types::error {

Error::Error(const Error&) = default;
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(const Error&) = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::~Error() = default;

std::string display(const Error& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, connection::error::Error>) {
          return std::string(connection::error::display(e));
        } else if constexpr (std::is_same_v<E, container::error::Error>) {
          return std::string(container::error::display(e));
        } else if constexpr (std::is_same_v<E, common::error::Error>) {
          return common::error::to_string(e);
        } else if constexpr (std::is_same_v<E, common::types::mode::error::Error>) {
          return std::string(common::types::mode::error::to_string(e));
        } else if constexpr (std::is_same_v<E, recordable::error::Error>) {
          // Only a wrapped JSON error keeps its own text; every other recordable alternative shows
          // the fixed generic text.
          if (const auto* json = std::get_if<kx_json::Error>(&e.value)) return json->text();
          return "Generic Recordable Error";
        } else if constexpr (std::is_same_v<E, SetupError>) {
          // A Generic setup error's text is never shown.
          return std::holds_alternative<SetupError::Activation>(e.value) ? "Setup Activation Error" : "Generic Setup Error";
        } else {
          return std::string(common::types::user::error::to_string(e));
        }
      },
      error.value);
}

}  // namespace kx_types::error
