// The readers and writers of the records declared in the header, compiled once for every caller.

#include "kx-firmware/hal-drivers/pump/peristaltic/wkx/config_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(hal_drivers::pump::peristaltic::wkx::config::WkxConfig);
