/*
 * Compiles the add-container request's JSON code here, once for every file that includes the
 * header.
 */
#include "kx-core/kx-app-lib/web/containers/containers.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::containers::AddContainerRequestPayload);
