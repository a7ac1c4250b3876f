/*
 * Subscribes to account changes and calls a socket's closer when its user's account changes in a
 * way that ends sessions.
 */
#include "kx-ws/server/account_watch.h"

#include <utility>

namespace kx_ws::server {

kx_app_lib::state::accounts::Subscription close_on_account_change(kx_app_lib::state::accounts::Accounts& accounts,
                                                                   std::int32_t user_id, std::function<void()> close) {
  return accounts.subscribe(
      [user_id, close = std::move(close)](const kx_app_lib::state::accounts::AccountChange& change) {
        // Changes to other users, or changes that keep sessions, are ignored.
        if (change.user_id == user_id && change.ends_sessions()) close();
      });
}

}  // namespace kx_ws::server
