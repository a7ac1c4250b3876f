// The readers and writers of the records declared in the header, compiled once for every caller.

#include "kx-core/kx-entity/log_event_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_WRITE_HERE(kx_entity::log_event::Model);
