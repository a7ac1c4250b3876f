#pragma once
// What the buffered bodies being read hold of the server's memory: one budget for all, and a
// share of it for each peer address and for each session's user, so that neither one client (or
// one address) nor one account spread over several addresses can hold the whole budget and turn
// every other client's body away. A body is charged what it holds as it grows, never a fixed step.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kx_app_lib::server::http {

// One key per client address: an IPv4 client of a dual-stack socket (::ffff:10.0.0.1) is the
// IPv4 address it is.
std::string peer_key(std::string_view address);

// Whom a body's bytes are charged to: the address it comes from (a peer_key), and the user its
// session shows ("" when the route asks no session, or before the guard has named one).
struct BodyHolder {
  std::string peer;
  std::string user;
};

struct BodyBudgetLimits {
  std::size_t total = 0;     // all bodies together
  std::size_t per_peer = 0;  // of them, one peer address at most
  std::size_t per_user = 0;  // of them, one session's user at most, from whatever addresses
};

class BodyBudget {
 public:
  explicit BodyBudget(BodyBudgetLimits limits) : limits_(limits) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Takes `bytes` more for `holder`; false, taking nothing, when that would pass the holder's
  // address's share, its user's share or, unless `beyond_total`, the budget.
  bool take(const BodyHolder& holder, std::size_t bytes, bool beyond_total);
  void give_back(const BodyHolder& holder, std::size_t bytes);
  std::size_t held() const;
  std::size_t held_by(const std::string& peer) const;
  std::size_t held_by_user(const std::string& user) const;

 private:
  const BodyBudgetLimits limits_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::unordered_map<std::string, std::size_t> per_peer_held_;
  std::unordered_map<std::string, std::size_t> per_user_held_;
};

// The bytes one buffered body holds of the budget; given back when it is dropped.
class BodyShare {
 public:
  // `small`: the body of a route that takes only small bodies. Those are bounded by the connection
  // cap times their limit, so they are never refused for the whole budget, only for their
  // address's share (and their user's, when a session names one): a login is answered whatever
  // other addresses hold.
  BodyShare(BodyBudget& budget, BodyHolder holder, bool small)
      : budget_(&budget), holder_(std::move(holder)), small_(small) {}
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  ~BodyShare() {
    if (held_ > 0) budget_->give_back(holder_, held_);
  }
  // Holds `total` bytes in all; false (holding what it held) when the budget has not that much.
  bool hold(std::size_t total) {
    if (total <= held_) return true;
    if (!budget_->take(holder_, total - held_, small_)) return false;
    held_ = total;
    return true;
  }

 private:
  BodyBudget* budget_;
  BodyHolder holder_;
  bool small_;
  std::size_t held_ = 0;
};

}  // namespace kx_app_lib::server::http
