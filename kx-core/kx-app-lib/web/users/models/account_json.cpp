// The account change bodies' readers, compiled once for every caller.

#include "kx-core/kx-app-lib/web/users/models/account_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::users::user_permissions::Permissions);
KX_JSON_COMPILE_HERE(kx_app_lib::web::users::user_permissions::SetUserPermissionsRequestPayload);
KX_JSON_COMPILE_HERE(kx_app_lib::web::users::user_settings::SetUserSettingsRequestPayload);
