/*
 * Maps each recipe error code to its variant name; any value the switch does not match also gives
 * "Generic".
 */
#include "kx-core/common/system/recipe_error.h"

namespace common::system::settings::recipe::error {

std::string_view to_string(RecipeErrorCode code) {
  switch (code) {
    case RecipeErrorCode::QueuingError: return "QueuingError";
    case RecipeErrorCode::Generic: return "Generic";
  }
  return "Generic";
}

}  // namespace common::system::settings::recipe::error
