#include "kx-core/kx-types/recipe/prompt.h"

namespace kx_types::recipe {

nlohmann::ordered_json to_json_value(const Prompt& prompt) { return kx_json::to_value(prompt); }

}  // namespace kx_types::recipe
