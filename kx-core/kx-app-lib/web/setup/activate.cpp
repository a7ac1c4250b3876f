/*
 * Builds the activation body's JSON code once, in this unit.
 */
#include "kx-core/kx-app-lib/web/setup/activate.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::setup::ActivateModelRequestPayload);
