// The reader of the settings edit body, compiled once for every caller.

#include "kx-core/kx-app-lib/web/system/set_app_settings_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::system::SetAppSettingsRequestPayload);
