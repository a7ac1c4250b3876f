/*
 * Defines the debug-string overloads declared in the peristaltic and syringe static-settings
 * headers. Each overload passes its argument to encoding::debug_string, so the text follows the
 * record's debug_name and fields() list.
 */
#include "kx-core/kx-protocol/command/pump/peristaltic_stat.h"
#include "kx-core/kx-protocol/command/pump/syringe_stat.h"
#include "kx-core/kx-protocol/encoding/debug.h"

namespace kx_protocol::command::pump::peristaltic::stat {

std::string to_debug_string(const Command& command) { return encoding::debug_string(command); }
std::string to_debug_string(const Commands& commands) { return encoding::debug_string(commands); }

}  // namespace kx_protocol::command::pump::peristaltic::stat

namespace kx_protocol::command::pump::syringe::stat {

std::string to_debug_string(const Command& command) { return encoding::debug_string(command); }
std::string to_debug_string(const Commands& commands) { return encoding::debug_string(commands); }

}  // namespace kx_protocol::command::pump::syringe::stat
