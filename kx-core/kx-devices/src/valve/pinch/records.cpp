// The readers and writers of the pinch valve's records, compiled once for every caller.

#include "kx-core/kx-devices/src/valve/pinch/records.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::valve::pinch::Live);
KX_JSON_COMPILE_HERE(kx_devices::valve::pinch::Static);
KX_JSON_COMPILE_HERE(kx_devices::valve::pinch::recordable::Recordable);
KX_JSON_COMPILE_HERE(kx_devices::valve::pinch::types::kestrix::config::KestrixConfig);
KX_JSON_COMPILE_HERE(kx_devices::valve::pinch::types::kestrix::config::Config);
KX_JSON_COMPILE_HERE(kx_devices::valve::pinch::Config);
KX_JSON_COMPILE_HERE(kx_devices::valve::pinch::State);
