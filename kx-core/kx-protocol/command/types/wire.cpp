// The writers and readers of the records declared in the headers below, compiled once.

#include "kx-core/kx-protocol/command/types/systems/tff.h"
#include "kx-core/kx-protocol/command/types/common/set_config.h"
#include "kx-core/kx-protocol/command/types/test_device.h"
#include "kx-core/kx-protocol/command/types/optical_density/kestrix.h"
#include "kx-core/kx-protocol/encoding/codec.h"

// One line per record list, naming each type as its header declares it; the writers and readers of
// these seven lists are compiled in this translation unit.
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::systems::tff::set_config::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::systems::tff::action::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::systems::tff::status::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::common::set_config::Commands);
// test_device.h marks this list with KX_PROTOCOL_COMPILED_ONCE, and this line is where it is
// compiled.
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::test_device::status::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::optical_density::kestrix::set_config::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::optical_density::kestrix::status::Commands);
