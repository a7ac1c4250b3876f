// The account records' readers and writers, compiled once for every caller.

#include "kx-core/kx-app-lib/web/auth/auth_json.h"

#include "kx-core/kx-json/json.h"

// Emits here the JSON code that auth_json.h declares compiled once. Request records and the
// session user get both reader and writer, each matching a KX_JSON_COMPILED_ONCE there.
KX_JSON_COMPILE_HERE(kx_app_lib::web::auth::LoginRequestPayload);
KX_JSON_COMPILE_HERE(kx_app_lib::web::auth::RegistrationAccessRequestPayload);
KX_JSON_COMPILE_HERE(kx_app_lib::web::auth::ResetPasswordPayload);
KX_JSON_COMPILE_HERE(kx_app_lib::web::auth::ResetPasswordRequest);
// Answers get writers only, matching their KX_JSON_COMPILED_ONCE_WRITE_ONLY declarations in the
// header.
KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::auth::LoginResponsePayload);
KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::auth::LogoutResponsePayload);
KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::auth::RegistrationAccessResponsePayload);
KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::auth::ResetPasswordResponsePayload);
KX_JSON_COMPILE_HERE(kx_app_lib::web::auth::User);
