// The writers and readers of the records declared in the headers below, compiled once.

#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/pump/change_speed.h"
#include "kx-core/kx-protocol/command/pump/status.h"
#include "kx-core/kx-protocol/command/pump/syringe_stat.h"
#include "kx-core/kx-protocol/command/pump/peristaltic_stat.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/masterflex.h"
#include "kx-core/kx-protocol/command/types/pump/syringe/tricontinent.h"
#include "kx-core/kx-protocol/encoding/codec.h"

// start.h declares CommandsV as an alias of Commands, so this one entry covers both names.
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::pump::start::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::pump::change_speed::Commands);
// This list is a plain std::vector of records, not a ChannelList, so it is a separate type from
// the per-channel lists around it.
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::pump::status::Commands);
// The Tricontinent set-config below holds this syringe list as its stat field.
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::pump::syringe::stat::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::pump::peristaltic::stat::Commands);
// The Kestrix and Masterflex set-configs instantiate the same peristaltic set_config template with
// different scaling records, so they are distinct types and each needs its own line.
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::pump::peristaltic::kestrix::set_config::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::pump::peristaltic::kestrix::status::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::pump::peristaltic::masterflex::set_calibration::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::pump::peristaltic::masterflex::set_config::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::pump::syringe::tricontinent::set_config::Commands);
// initialize::Commands supplies its own encode_wire and decode_wire (one varint u16 mask) in place
// of a fields() list.
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::pump::syringe::tricontinent::initialize::Commands);
KX_PROTOCOL_COMPILE_HERE(kx_protocol::command::types::pump::syringe::tricontinent::status::Commands);
