/*
 * Counts the threads that handlers of streamed bodies hold, in total and per user and per peer. It
 * hands out either a move-only place token or a waiter registration. take_or_wait checks all three
 * limits under one mutex. A StreamedPlace gives its counts back from its destructor, and that
 * wakes every registered waiter. A StreamedWait's destructor drops its registration. Moved-from
 * tokens carry a null pointer, so only the last owner acts.
 */
#include "kx-core/kx-app-lib/server/http/streamed_shares.h"

#include <utility>
#include <vector>

namespace kx_app_lib::server::http {

// The source's pointer is nulled so that only the new owner gives the place back; copying it would
// make both destructors decrement held_.
StreamedPlace::StreamedPlace(StreamedPlace&& other) noexcept
    : shares_(std::exchange(other.shares_, nullptr)), user_(std::move(other.user_)), peer_(std::move(other.peer_)) {}

StreamedPlace::~StreamedPlace() {
  if (shares_ != nullptr) shares_->give_back(user_, peer_);
}

StreamedWait::StreamedWait(StreamedWait&& other) noexcept
    : shares_(std::exchange(other.shares_, nullptr)), id_(other.id_) {}

StreamedWait::~StreamedWait() {
  if (shares_ != nullptr) shares_->forget(id_);
}

std::variant<StreamedPlace, StreamedWait> StreamedShares::take_or_wait(const std::string& user,
                                                                       const std::string& peer,
                                                                       std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  const auto count = [](const auto& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? std::size_t{0} : found->second;
  };
  // An empty user skips the per-user limit, so a route without a session is bounded only by the
  // pool and the peer. With limits 8/2/2 and user "a" already holding 2, a third request from "a"
  // waits even though held_ is 2 of 8.
  const bool room = held_ < limits_.places && (user.empty() || count(per_user_, user) < limits_.per_user) &&
                    count(per_peer_, peer) < limits_.per_peer;
  if (!room) {
    // Ids only grow, so the ordered waiters_ map keeps registration order.
    const std::uint64_t id = next_id_++;
    waiters_.emplace(id, std::move(wake));
    return StreamedWait(*this, id);
  }
  ++held_;
  if (!user.empty()) ++per_user_[user];
  ++per_peer_[peer];
  return StreamedPlace(*this, user, peer);
}

std::size_t StreamedShares::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void StreamedShares::give_back(const std::string& user, const std::string& peer) {
  // The callbacks run after the lock is released, because a wake that calls take_or_wait again
  // would otherwise block on the non-recursive mutex_.
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lock(mutex_);
    --held_;
    if (!user.empty()) {
      // Entries that reach zero are erased, so the maps hold only users and peers that hold places
      // now.
      if (auto found = per_user_.find(user); found != per_user_.end() && --found->second == 0) per_user_.erase(found);
    }
    if (auto found = per_peer_.find(peer); found != per_peer_.end() && --found->second == 0) per_peer_.erase(found);
    // Every waiter tries again: which of them fits depends on whose place was freed.
    for (auto& [id, wake] : waiters_) woken.push_back(std::move(wake));
    // Clearing means each wake runs once. A waiter that still finds no room registers again under
    // a new id.
    waiters_.clear();
  }
  for (auto& wake : woken) wake();
}

void StreamedShares::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // An id that give_back has already cleared is simply not found, so erasing it does nothing.
  waiters_.erase(id);
}

}  // namespace kx_app_lib::server::http
