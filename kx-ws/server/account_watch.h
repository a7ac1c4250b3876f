#pragma once
// An open socket holds the rights its user had when it joined. When the account's role, lock or
// password changes, or the account goes, the socket is closed: the browser opens a new one, which
// is checked afresh.

#include <cstdint>
#include <functional>

#include "kx-core/kx-app-lib/state/accounts/accounts.h"

namespace kx_ws::server {

// Calls `close` (on the publishing thread: it must only post to the socket's executor) whenever
// the account `user_id` changes in a way that ends its sessions, for as long as the returned
// subscription lives.
kx_app_lib::state::accounts::Subscription close_on_account_change(kx_app_lib::state::accounts::Accounts& accounts,
                                                                   std::int32_t user_id, std::function<void()> close);

}  // namespace kx_ws::server
