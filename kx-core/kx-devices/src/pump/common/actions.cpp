// The readers and writers of the pump actions both kinds read, compiled once.

#include "kx-core/kx-devices/src/pump/common/actions.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::pump::action::Start);
KX_JSON_COMPILE_HERE(kx_devices::pump::action::Stop);
KX_JSON_COMPILE_HERE(kx_devices::pump::action::ChangeSpeed);
