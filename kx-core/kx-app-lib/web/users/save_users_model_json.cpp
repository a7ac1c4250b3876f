// The model save body's reader and writer, compiled once for every caller.

#include "kx-core/kx-app-lib/web/users/save_users_model_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::users::models::SaveUsersModelRequestPayload);
