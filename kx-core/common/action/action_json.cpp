// The readers and writers of the records declared in the header, compiled once for every caller.

#include "kx-core/common/action/action_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(common::action::DeviceBaseData);
KX_JSON_COMPILE_HERE(common::action::Action<common::action::NoCommand>);
KX_JSON_COMPILE_HERE(common::action::Action<common::action::CommonSetConfig>);
