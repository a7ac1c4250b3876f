#pragma once
// What the buffered bodies being read hold of the server's memory: one budget for all, and a
// share of it for each peer address, so that one client (or one address) cannot hold the whole
// budget and turn every other client's body away. A body is charged what it holds as it grows,
// never a fixed step.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kx_app_lib::server::http {

// One key per client address: an IPv4 client of a dual-stack socket (::ffff:10.0.0.1) is the
// IPv4 address it is.
std::string peer_key(std::string_view address);

class BodyBudget {
 public:
  BodyBudget(std::size_t total, std::size_t per_peer) : total_(total), per_peer_(per_peer) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Takes `bytes` more for `peer` (a peer_key); false, taking nothing, when that would pass the
  // peer's share or, unless `beyond_total`, the budget.
  bool take(const std::string& peer, std::size_t bytes, bool beyond_total);
  void give_back(const std::string& peer, std::size_t bytes);
  std::size_t held() const;
  std::size_t held_by(const std::string& peer) const;

 private:
  const std::size_t total_;
  const std::size_t per_peer_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::unordered_map<std::string, std::size_t> per_peer_held_;
};

// The bytes one buffered body holds of the budget; given back when it is dropped.
class BodyShare {
 public:
  // `small`: the body of a route that takes only small bodies. Those are bounded by the connection
  // cap times their limit, so they are never refused for the whole budget, only for their
  // address's share: a login is answered whatever other addresses hold.
  BodyShare(BodyBudget& budget, std::string peer, bool small)
      : budget_(&budget), peer_(std::move(peer)), small_(small) {}
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  ~BodyShare() {
    if (held_ > 0) budget_->give_back(peer_, held_);
  }
  // Holds `total` bytes in all; false (holding what it held) when the budget has not that much.
  bool hold(std::size_t total) {
    if (total <= held_) return true;
    if (!budget_->take(peer_, total - held_, small_)) return false;
    held_ = total;
    return true;
  }

 private:
  BodyBudget* budget_;
  std::string peer_;
  bool small_;
  std::size_t held_ = 0;
};

}  // namespace kx_app_lib::server::http
