#pragma once

// Everything needed to read and write device actions with the command of any operation.

#include "kx-core/common/action/action_json.h"
#include "kx-core/common/action/commands.h"
#include "kx-core/kx-protocol/command/json.h"
