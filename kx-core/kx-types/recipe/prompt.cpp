#include "kx-core/kx-types/recipe/prompt.h"

namespace kx_types::recipe {

nlohmann::ordered_json to_json_value(const Prompt& prompt) { return kx_json::to_value(prompt); }

}  // namespace kx_types::recipe

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_types::recipe::Prompt);
KX_JSON_COMPILE_HERE(kx_types::recipe::SetRecipePromptMessage);
