// The readers and writers of the mass flow meter's records, compiled once for every caller.

#include "kx-core/kx-devices/src/mass_flow/meter/records.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::mass_flow::meter::Live);
KX_JSON_COMPILE_HERE(kx_devices::mass_flow::meter::Static);
KX_JSON_COMPILE_HERE(kx_devices::mass_flow::meter::recordable::Recordable);
KX_JSON_COMPILE_HERE(kx_devices::mass_flow::meter::Config);
KX_JSON_COMPILE_HERE(kx_devices::mass_flow::meter::State);
