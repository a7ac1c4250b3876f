// The model routes' records, compiled once for every caller.

#include "kx-core/kx-app-lib/web/users/models/models_json.h"

#include "kx-core/kx-json/json.h"

// The batch request is both read and written.
KX_JSON_COMPILE_HERE(kx_app_lib::web::users::models::BatchModifyUsersModelsRequestPayload);
// The batch answer and the four list answers get only writers, matching their _WRITE_ONLY
// declarations in models_json.h.
KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::users::models::BatchModifyUsersModelsResponsePayload);
KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::users::models::GetUserSetupsResponsePayload);
KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::users::models::GetUserLayoutsResponsePayload);
KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::users::models::GetUserRecipesResponsePayload);
KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::users::models::GetUserLogEventsResponsePayload);
