// The system-log row's JSON writer, compiled once for every caller.

#include "kx-core/kx-app-lib/db/system/system_log_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::db::system::SystemLogEvent);
