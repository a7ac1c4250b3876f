/*
 * Instantiates, here and only once, the JSON code of four of the recipe records.
 */
#include "kx-core/kx-app-lib/web/recipe/recipe.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::recipe::QueueRecipeRequestPayload);
KX_JSON_COMPILE_HERE(kx_app_lib::web::recipe::QueueRecipeResponsePayload);
KX_JSON_COMPILE_HERE(kx_app_lib::web::recipe::InnerPayload);
KX_JSON_COMPILE_HERE(kx_app_lib::web::recipe::GetRecipeStatusResponsePayload);
