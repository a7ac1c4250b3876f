// The readers and writers of the peristaltic pump's records, compiled once for every caller.

#include "kx-core/kx-devices/src/pump/peristaltic/records.h"

#include "kx-core/kx-json/json.h"

// Each line compiles the JSON reader and writer for one record from records.h. That header's
// KX_JSON_COMPILED_ONCE lines match these.
KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::Live);
KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::Static);
KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::recordable::Recordable);
// The MasterFlex calibration form and its configuration variant are compiled here, followed by the
// Kestrix stepper-motor ones.
KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::types::masterflex::config::mixed_signal::MixedSignalConfig);
KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::types::masterflex::config::Config);
KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::types::kestrix::config::stepper_motor::StepperMotorConfig);
KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::types::kestrix::config::Config);
// The top-level Config selects Sim, MasterFlex or Kestrix. State then combines it with the other
// records.
KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::Config);
KX_JSON_COMPILE_HERE(kx_devices::pump::peristaltic::State);
