// The user edit body's readers and writers, compiled once for every caller.

#include "kx-core/kx-app-lib/web/users/user_info_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::users::user_info::UserInfo);
KX_JSON_COMPILE_HERE(kx_app_lib::web::users::user_info::SetUserInfoRequestPayload);
