#pragma once
// Who may speak for a user's recipe. Recipe clients reach the hub over a loopback TCP socket that
// any local program can open, and what they claim (a process id to be stopped or killed later,
// the user they act for) is only believed when it checks out against what the hub itself started:
// the process must be the child spawned for that user's recipe or a descendant of it, and the
// client's socket must belong to processes of that tree only.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_app_lib::state {
class AppState;
}

namespace kx_app_lib::state::recipe {

// The parent of a process as /proc lists it; none when it has no entry (ended, or never was).
std::optional<pid_t> parent_of(pid_t pid);

// `pid` is `root` or a descendant of it by the current parent chain.
bool is_same_or_descendant(pid_t root, pid_t pid);

// The first of `roots` met on the parent chain from `pid` up (`pid` itself included); none when
// the chain reaches pid 1 first.
std::optional<pid_t> ancestor_among(const std::vector<pid_t>& roots, pid_t pid);

// The inodes of the TCP sockets (IPv4 and IPv6 tables) whose local end is `address`: the
// recipe-side end of a connection whose peer address the hub sees. With `hub_end` (the hub's own
// address of that connection), only the sockets connected to it: the kernel gives one local port
// to several connections that lead to different places, so the local end alone may also name
// another program's connection to another server. A `hub_end` whose `ip` is empty stands for its
// port on any address.
std::vector<std::uint64_t> local_socket_inodes(
    const kx_events::events::messages::SocketAddress& address,
    const std::optional<kx_events::events::messages::SocketAddress>& hub_end = std::nullopt);

// The processes holding a descriptor of the socket with that inode (those the hub may inspect).
std::vector<pid_t> socket_owners(std::uint64_t inode);

// Succeeds only when the hub spawned a recipe process for `user` that is still running, `claimed`
// (when given) is that process or a descendant of it (never pid 1 or below, never the hub), and
// the client's socket is owned by processes of that tree only. Otherwise `ResponseError`
// `Unauthorized`. `hub_end`, when known, is the hub's address of the client's connection.
error::Result<void> authorize_recipe_client(
    const AppState& state, common::types::user::UserId user, std::optional<std::uint64_t> claimed,
    const std::optional<kx_events::events::messages::SocketAddress>& client,
    const std::optional<kx_events::events::messages::SocketAddress>& hub_end = std::nullopt);

// The rule for a new connection, before it is given anything: its client end is owned only by
// running recipe processes the hub spawned (for any user) or their descendants, never by the hub.
// Otherwise `Unauthorized`. Reads nothing of /proc while no recipe runs.
error::Result<void> admit_recipe_connection(const AppState& state,
                                            const kx_events::events::messages::SocketAddress& client,
                                            const kx_events::events::messages::SocketAddress& hub_end);

}  // namespace kx_app_lib::state::recipe
