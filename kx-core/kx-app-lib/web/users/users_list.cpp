// The account answers' writers, compiled once for every caller.

#include "kx-core/kx-app-lib/web/users/users_list.h"

KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::users::GetUsersResponsePayload);
KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::users::GetUserInfoResponsePayload);
