// The readers and writers of the syringe pump's records, compiled once for every caller.

#include "kx-core/kx-devices/src/pump/syringe/records.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::pump::syringe::Live);
KX_JSON_COMPILE_HERE(kx_devices::pump::syringe::Static);
KX_JSON_COMPILE_HERE(kx_devices::pump::syringe::recordable::Recordable);
KX_JSON_COMPILE_HERE(kx_devices::pump::syringe::types::tricontinent::config::TriContinentConfig);
KX_JSON_COMPILE_HERE(kx_devices::pump::syringe::types::tricontinent::config::Config);
KX_JSON_COMPILE_HERE(kx_devices::pump::syringe::Config);
KX_JSON_COMPILE_HERE(kx_devices::pump::syringe::State);
