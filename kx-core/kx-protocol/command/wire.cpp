// The writers and readers of the records declared in the headers below, compiled once.

#include "kx-core/kx-protocol/command/line.h"
#include "kx-core/kx-protocol/command/sensor/reading.h"
#include "kx-core/kx-protocol/command/sensor/temperature.h"
#include "kx-core/kx-protocol/command/valve/valve.h"
#include "kx-core/kx-protocol/protocol/eds_payload.h"
#include "kx-core/kx-protocol/encoding/codec.h"

// id_assignment and reset are compiled as single records; the other lines here name lists of
// records or a payload.
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::id_assignment::Command);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::reset::Command);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::balance::status::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::temperature::stat::Commands);
// valve.h marks this list with KX_PROTOCOL_COMPILED_ONCE, and this line is where it is compiled.
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::valve::rotary::set_position::Commands);
// EdsPayload is a protocol v1 type, but its writer and reader are compiled here with the command
// records.
KX_PROTOCOL_COMPILE_HERE(kx_protocol::protocol::v1::EdsPayload);
