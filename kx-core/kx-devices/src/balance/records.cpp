// The readers and writers of the balance's records, compiled once for every caller.

#include "kx-core/kx-devices/src/balance/records.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::balance::Live);
KX_JSON_COMPILE_HERE(kx_devices::balance::Static);
KX_JSON_COMPILE_HERE(kx_devices::balance::recordable::Recordable);
KX_JSON_COMPILE_HERE(kx_devices::balance::types::ohaus::config::OhausConfig);
KX_JSON_COMPILE_HERE(kx_devices::balance::types::ohaus::config::Config);
KX_JSON_COMPILE_HERE(kx_devices::balance::Config);
KX_JSON_COMPILE_HERE(kx_devices::balance::State);
