// The readers and writers of the solenoid valve's records, compiled once for every caller.

#include "kx-core/kx-devices/src/valve/solenoid/records.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::valve::solenoid::Live);
KX_JSON_COMPILE_HERE(kx_devices::valve::solenoid::Static);
KX_JSON_COMPILE_HERE(kx_devices::valve::solenoid::recordable::Recordable);
KX_JSON_COMPILE_HERE(kx_devices::valve::solenoid::Config);
KX_JSON_COMPILE_HERE(kx_devices::valve::solenoid::State);
