/*
 * Compiles the device request records' and the parameter answer's JSON code here, once for every
 * file that includes the header.
 */
#include "kx-core/kx-app-lib/web/devices/devices.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::devices::AddDeviceRequestPayload);
KX_JSON_COMPILE_HERE(kx_app_lib::web::devices::UpdateSimParamsPayload);
KX_JSON_COMPILE_HERE(kx_app_lib::web::devices::GetSimParamsResponsePayload);
