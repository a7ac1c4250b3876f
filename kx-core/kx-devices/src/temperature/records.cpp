// The readers and writers of the temperature probe's records, compiled once for every caller.

#include "kx-core/kx-devices/src/temperature/records.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::temperature::Live);
KX_JSON_COMPILE_HERE(kx_devices::temperature::Static);
KX_JSON_COMPILE_HERE(kx_devices::temperature::recordable::Recordable);
KX_JSON_COMPILE_HERE(kx_devices::temperature::Config);
KX_JSON_COMPILE_HERE(kx_devices::temperature::State);
