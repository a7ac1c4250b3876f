// The readers and writers of the optical-density probe's records, compiled once for every caller.

#include "kx-core/kx-devices/src/optical_density/records.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::optical_density::Live);
KX_JSON_COMPILE_HERE(kx_devices::optical_density::Static);
KX_JSON_COMPILE_HERE(kx_devices::optical_density::recordable::Recordable);
KX_JSON_COMPILE_HERE(kx_devices::optical_density::types::kestrix::config::PolyFit);
KX_JSON_COMPILE_HERE(kx_devices::optical_density::types::kestrix::config::KestrixConfig);
KX_JSON_COMPILE_HERE(kx_devices::optical_density::types::kestrix::config::Config);
KX_JSON_COMPILE_HERE(kx_devices::optical_density::Config);
KX_JSON_COMPILE_HERE(kx_devices::optical_density::State);
