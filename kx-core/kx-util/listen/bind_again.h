#pragma once

// A listener that cannot bind at start binds again until it can, instead of leaving its service
// without a door for the life of the process.
//
// The hub's ports lie inside Linux's range of ephemeral ports, so any outgoing connection on the
// board may hold one as its local end for a while, and a relaunched hub binds them while the old
// process's connections linger. Each listener (HTTP, WebSocket, the recipe socket) therefore makes
// its first attempt where it always did and, when that fails, hands the next ones to
// `bind_again`: one attempt a pause (a second) apart, until one binds or the pause reports that
// the service is stopping. The log says the first failure with its error and address, then at
// most one reminder a minute, and the success once; an attempt keeps nothing of a failed one, so
// an address that never binds costs neither memory nor more than one attempt a second.

#include <chrono>
#include <expected>
#include <functional>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "kx-core/kx-util/listen/bind_log.h"

namespace kx_util::listen {

// One attempt: success once the listener is bound (and listening).
using Attempt = std::function<boost::asio::awaitable<std::expected<void, std::error_code>>()>;
// Waits the given time; false when the service is stopping instead.
using Pause = std::function<boost::asio::awaitable<bool>(std::chrono::milliseconds)>;
using Now = std::function<Instant()>;

// After a failed first attempt (already counted in `failures`): pauses, attempts, and again,
// until an attempt succeeds (true, "listening on" logged) or a pause reports the stop (false).
boost::asio::awaitable<bool> bind_again(BindFailures failures, Attempt attempt, Pause pause, Now now);

}  // namespace kx_util::listen
