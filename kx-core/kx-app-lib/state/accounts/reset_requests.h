#pragma once
// Password-reset requests filed by clients without a session, at most one per account, kept in
// memory (a restart forgets them all; the route then withdraws a grant that nobody holds).
//
// An administrator's grant may reach only a client that asked alone. A request therefore belongs
// to the one client that filed it, which keeps the request's random value in its cookie session,
// and a second, different client asking while the request is pending voids it: a voided request
// has no owner, so the next grant reaches nobody. Otherwise a client that kept asking for every
// name would always be the last one to ask before the administrator grants, and would be handed
// the account. The void lasts until that grant is spent on it (claim() says Voided, and the
// route withdraws the grant) or the account's password changes (drop()), so that a hostile
// client asking again cannot file a fresh request of its own behind the user's back.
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
  // Another client's request was pending, or the request was void already: now nobody's.
  Voided,
};

struct ResetAskOutcome {
  ResetAsk ask = ResetAsk::Voided;
  // The claim the client keeps, for Filed only; empty otherwise.
  std::string value;
};

// What a client may take of a grant given for the account.
enum class ResetClaim {
  // The request was this client's alone: the grant is its, and the request is gone.
  Taken,
  // Another client's request is pending: the grant is that one's, and stays untouched.
  HeldByAnother,
  // The request had been voided: the grant reaches nobody; the void is over (the request gone).
  Voided,
  // Nothing is pending (never asked, or forgotten by a restart).
  None,
};

class ResetRequests {
 public:
  // A client asks for the account's reset; `held` is the claim its session holds for this
  // account (empty when none).
  error::Result<ResetAskOutcome> ask(std::int32_t id, std::string_view held);

  // A grant is given for the account and a client with the claim `held` (empty when none) asks.
  ResetClaim claim(std::int32_t id, std::string_view held);

  // The account's request is answered some other way (its password changed): forgotten.
  void drop(std::int32_t id);

 private:
  mutable std::mutex mutex_;
  // The owner's claim; none once a second client voided the request.
  std::unordered_map<std::int32_t, std::optional<std::string>> pending_;
};

}  // namespace kx_app_lib::state::accounts
