// The readers and writers of the pressure transducer's records, compiled once for every caller.

#include "kx-core/kx-devices/src/pressure/transducer/records.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::pressure::transducer::Live);
KX_JSON_COMPILE_HERE(kx_devices::pressure::transducer::Static);
KX_JSON_COMPILE_HERE(kx_devices::pressure::transducer::recordable::Recordable);
KX_JSON_COMPILE_HERE(kx_devices::pressure::transducer::types::scilog::config::SciLogConfig);
KX_JSON_COMPILE_HERE(kx_devices::pressure::transducer::types::scilog::config::Config);
KX_JSON_COMPILE_HERE(kx_devices::pressure::transducer::Config);
KX_JSON_COMPILE_HERE(kx_devices::pressure::transducer::State);
