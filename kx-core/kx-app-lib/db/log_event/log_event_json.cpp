// The audit events' JSON readers and writers, compiled once for every caller.

#include "kx-core/kx-app-lib/db/log_event/log_event_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_app_lib::db::log_event::UserLogEvent);
KX_JSON_COMPILE_HERE(kx_app_lib::db::log_event::SystemLogEvent);
KX_JSON_COMPILE_HERE(kx_app_lib::db::log_event::LogEvent);
