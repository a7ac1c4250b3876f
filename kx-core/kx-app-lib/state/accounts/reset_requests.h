#pragma once
// Password-reset requests filed by clients without a session, at most one per account, kept in
// memory beside the stored flag (password_update_requested) that the administrator sees.
//
// An administrator's grant may reach only the client that filed the request alone. A request
// therefore belongs to the one client that filed it, which keeps the request's random value in
// its cookie session, and a second, different client asking while the request is pending voids
// it: a void request has no owner, and no grant reaches anybody while it lasts. Otherwise a client
// that kept asking for every name would always be the last one to ask before the administrator
// grants, and would be handed the account.
//
// A void ends only when the request itself ends: an administrator clears it, or the account's
// password changes (drop()). Neither a grant nor a later ask ends it: a hostile client would
// otherwise ask right after the grant was spent on the void, file a fresh request of its own and
// take the next grant. For the same reason a request the store holds but nobody holds in memory
// (it was filed before the hub restarted) is void: the first client to ask after the restart
// must not become its owner.
//
// Thread safety: every member may be called from any thread; each call is one step under one
// lock, so two clients asking at once are seen in some order, never both as the first.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kx-core/kx-app-lib/error/error.h"

namespace kx_app_lib::state::accounts {

// What a client's ask did to the account's request.
enum class ResetAsk {
  // No request was pending: this client's is filed, and the value returned is its claim.
  Filed,
  // The client that filed the pending request asked again: it stays that client's.
  Repeated,
  // Another client's request was pending, or the request was void already (or stored with no
  // owner): it is nobody's.
  Voided,
};

struct ResetAskOutcome {
  ResetAsk ask = ResetAsk::Voided;
  // The claim the client keeps, for Filed only; empty otherwise.
  std::string value;
};

// What a client may take of a grant given for the account.
enum class ResetClaim {
  // The request is this client's alone: the grant is its. The request stays its own, so that a
  // token it lets expire can be granted again to it and to nobody else.
  Taken,
  // Another client's request is pending: the grant is that one's, and stays untouched.
  HeldByAnother,
  // The request is void (or stored with no owner): the grant reaches nobody, and the void stays.
  Voided,
  // No request is pending, in memory or in the store: the grant was given to an account that
  // never asked.
  None,
};

class ResetRequests {
 public:
  // A client asks for the account's reset. `held` is the claim its session holds for this
  // account (empty when none); `stored` whether the account's stored row says a request is
  // pending (password_update_requested), read before this ask wrote it.
  error::Result<ResetAskOutcome> ask(std::int32_t id, std::string_view held, bool stored);

  // A grant is given for the account and a client with the claim `held` (empty when none) asks;
  // `stored` as for ask().
  ResetClaim claim(std::int32_t id, std::string_view held, bool stored);

  // The account's request ended: an administrator cleared it, or its password changed. Its owner
  // or its void is forgotten, and the next ask files a request afresh.
  void drop(std::int32_t id);

 private:
  using Owner = std::optional<std::string>;
  // The account's entry; a request stored without an entry is entered void.
  Owner* entry(std::int32_t id, bool stored);

  mutable std::mutex mutex_;
  // The owner's claim; none once the request is void.
  std::unordered_map<std::int32_t, Owner> pending_;
};

}  // namespace kx_app_lib::state::accounts
