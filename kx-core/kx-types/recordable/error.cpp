/*
 * Renders a recordable error as debug text tagged by its variant case.
 */
#include "kx-core/kx-types/recordable/error.h"

#include <fmt/format.h>

namespace kx_types::recordable::error {

std::string debug_string(const Error& error) {
  if (const auto* json = std::get_if<kx_json::Error>(&error.value)) return fmt::format("Json({})", json->text());
  // Not a JSON error, so the variant holds Generic here.
  return fmt::format("Generic(\"{}\")", std::get<Generic>(error.value).text);
}

}  // namespace kx_types::recordable::error
