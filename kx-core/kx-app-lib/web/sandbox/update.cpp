/*
 * Builds both update records' JSON reader and writer in this unit.
 */
#include "kx-core/kx-app-lib/web/sandbox/update.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::sandbox::UpdateUserSandboxRequestPayload);
KX_JSON_COMPILE_HERE(kx_app_lib::web::sandbox::UpdateUserSandboxResponsePayload);
