// The readers and writers of the records declared in the header, compiled once for every caller.

#include "kx-core/kx-types/pid/messages.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_types::pid::messages::CreateControllerData);
KX_JSON_COMPILE_HERE(kx_types::pid::messages::CreatePidData);
KX_JSON_COMPILE_HERE(kx_types::pid::messages::ControllerCreateMessage);
KX_JSON_COMPILE_HERE(kx_types::pid::messages::CreatePidControllersMessage);
KX_JSON_COMPILE_HERE(kx_types::pid::messages::ControllerUpdateMessage);
KX_JSON_COMPILE_HERE(kx_types::pid::messages::UpdatePidControllersMessage);
KX_JSON_COMPILE_HERE(kx_types::pid::messages::DeleteControllersMessage);
