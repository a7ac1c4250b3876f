// The readers and writers of the pH probe's records, compiled once for every caller.

#include "kx-core/kx-devices/src/ph/records.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::ph::Live);
KX_JSON_COMPILE_HERE(kx_devices::ph::Static);
KX_JSON_COMPILE_HERE(kx_devices::ph::recordable::Recordable);
KX_JSON_COMPILE_HERE(kx_devices::ph::types::kestrix::config::KestrixConfig);
KX_JSON_COMPILE_HERE(kx_devices::ph::types::kestrix::config::Config);
KX_JSON_COMPILE_HERE(kx_devices::ph::Config);
KX_JSON_COMPILE_HERE(kx_devices::ph::State);
