/*
 * Caps open WebSocket connections per peer address and in total, by keeping one Place per
 * connection under a mutex and displacing an existing one when a newcomer meets a cap. Each
 * accepted connection holds a Slot whose upgraded and joined calls record its progress and
 * account, and whose destruction releases the place. A displaced connection's place is removed at
 * once under the lock, and its Displacement's closer is posted to that connection's own executor.
 * One counter, steps_, both issues place ids and orders progress, so a lower last_step means
 * longer idle.
 */
#include "kx-ws/server/connection_slots.h"

#include <boost/asio/post.hpp>

namespace kx_ws::server {

boost::asio::ip::address peer_key(const boost::asio::ip::address& address) {
  // IPv4-mapped IPv6 addresses are folded to IPv4, so one host counts once whichever form it
  // arrives in.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

void Displacement::set(std::function<void()> close) {
  close_ = std::move(close);
  // A closer set after the displacement already ran is run at once, so a late closer is not lost.
  if (displaced_) run();
}

void Displacement::run() {
  // Set first, so a set() arriving during or after this call runs its closer straight away.
  displaced_ = true;
  // Taken out first: the closer may replace or clear it while it runs.
  auto close = std::move(close_);
  close_ = nullptr;
  if (close) close();
}

ConnectionSlots::Slot::~Slot() {
  // Whatever the closer holds goes with the socket's holder, even if a displacement is still on
  // its way here.
  displacement_->clear();
  // Does nothing if the place was already removed by a displacement.
  owner_->release(id_);
}

void ConnectionSlots::Slot::upgraded() { owner_->step(id_, std::nullopt); }
void ConnectionSlots::Slot::joined(std::int32_t account) { owner_->step(id_, account); }

std::shared_ptr<ConnectionSlots> ConnectionSlots::create(ConnectionCaps caps) {
  // Without a clock given, the steady clock is used.
  if (!caps.now) caps.now = [] { return std::chrono::steady_clock::now(); };
  return std::make_shared<ConnectionSlots>(std::move(caps));
}

std::shared_ptr<ConnectionSlots::Slot> ConnectionSlots::try_take(const boost::asio::ip::address& peer,
                                                                boost::asio::any_io_executor executor) {
  const auto key = peer_key(peer);
  auto displacement = std::make_shared<Displacement>(std::move(executor));
  std::shared_ptr<Displacement> displaced;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    const auto now = caps_.now();
    const auto held = per_peer_.find(key);
    const std::size_t from_peer = held == per_peer_.end() ? 0 : held->second;
    const bool at_peer_cap = from_peer >= caps_.per_peer;
    // At the peer's cap the victim must come from that peer; at the total cap it may come from any
    // peer.
    if (at_peer_cap || places_.size() >= caps_.total) {
      const auto victim = victim_for(key, at_peer_cap, now);
      // With no victim to take, the newcomer is refused with a null slot.
      if (victim == places_.end()) return nullptr;
      displaced = victim->second.displacement;
      remove(victim);
      ++displaced_;
    }
    id = ++steps_;
    places_.emplace(id, Place{key, id, now, std::nullopt, displacement});
    ++per_peer_[key];
  }
  // Posted after the lock is dropped, so a closer never runs while the mutex is held.
  if (displaced) {
    const auto& victim_executor = displaced->executor();
    boost::asio::post(victim_executor, [displaced = std::move(displaced)] { displaced->run(); });
  }
  // shared_from_this needs this object to be owned by a shared_ptr, as create makes it.
  return std::make_shared<Slot>(shared_from_this(), id, std::move(displacement));
}

ConnectionSlots::Places::iterator ConnectionSlots::victim_for(const boost::asio::ip::address& peer, bool at_peer_cap,
                                                              std::chrono::steady_clock::time_point now) {
  if (at_peer_cap) {
    // Never beyond its own share: the newcomer may only take the place of its own address's.
    const auto unjoined = own_unjoined_victim(peer);
    // First the idlest unjoined place of that peer, then the peer's joined place of an account
    // over its own cap.
    return unjoined != places_.end() ? unjoined : joined_victim(peer);
  }
  const auto window = caps_.join_window;
  // First choice: unjoined places left idle for at least the join window, taken from the address
  // holding the most of them.
  const auto past_window = busiest_address_victim(
      [now, window](const Place& place) { return !place.account && now - place.last_step_at >= window; });
  if (past_window != places_.end()) return past_window;
  // Then the idlest place of the account holding the most joined places, if it is over
  // per_account.
  const auto joined = joined_victim(std::nullopt);
  if (joined != places_.end()) return joined;
  // Last, any unjoined place, again from the address holding the most.
  return busiest_address_victim([](const Place& place) { return !place.account; });
}

ConnectionSlots::Places::iterator ConnectionSlots::own_unjoined_victim(const boost::asio::ip::address& peer) {
  auto idlest = places_.end();
  for (auto place = places_.begin(); place != places_.end(); ++place) {
    if (place->second.account || place->second.peer != peer) continue;
    // Among ties in last_step the first one met is kept.
    if (idlest == places_.end() || place->second.last_step < idlest->second.last_step) idlest = place;
  }
  return idlest;
}

ConnectionSlots::Places::iterator ConnectionSlots::busiest_address_victim(
    const std::function<bool(const Place&)>& counts) {
  struct Holder {
    std::size_t displaceable = 0;
    Places::iterator idlest;
  };
  std::map<boost::asio::ip::address, Holder> holders;
  for (auto place = places_.begin(); place != places_.end(); ++place) {
    if (!counts(place->second)) continue;
    auto& holder = holders[place->second.peer];
    // The post-increment makes the first match set idlest, so idlest is valid whenever it is read.
    if (holder.displaceable++ == 0 || place->second.last_step < holder.idlest->second.last_step) {
      holder.idlest = place;
    }
  }
  const Holder* chosen = nullptr;
  for (const auto& [address, holder] : holders) {
    // The address with the most counted places wins; a tie goes to the one whose idlest place is
    // idler.
    if (chosen == nullptr || holder.displaceable > chosen->displaceable ||
        (holder.displaceable == chosen->displaceable &&
         holder.idlest->second.last_step < chosen->idlest->second.last_step)) {
      chosen = &holder;
    }
  }
  return chosen == nullptr ? places_.end() : chosen->idlest;
}

ConnectionSlots::Places::iterator ConnectionSlots::joined_victim(const std::optional<boost::asio::ip::address>& peer) {
  struct Holder {
    std::size_t joined = 0;
    Places::iterator idlest;
  };
  std::map<std::int32_t, Holder> holders;
  for (auto place = places_.begin(); place != places_.end(); ++place) {
    if (!place->second.account || (peer && place->second.peer != *peer)) continue;
    auto& holder = holders[*place->second.account];
    if (holder.joined++ == 0 || place->second.last_step < holder.idlest->second.last_step) holder.idlest = place;
  }
  const Holder* heaviest = nullptr;
  for (const auto& [account, holder] : holders) {
    if (heaviest == nullptr || holder.joined > heaviest->joined ||
        (holder.joined == heaviest->joined && holder.idlest->second.last_step < heaviest->idlest->second.last_step)) {
      heaviest = &holder;
    }
  }
  // Only an account over its cap gives a victim: with per_account 2, an account with 3 joined
  // places loses its idlest, one with 2 loses none.
  if (heaviest == nullptr || heaviest->joined <= caps_.per_account) return places_.end();
  return heaviest->idlest;
}

void ConnectionSlots::remove(Places::iterator place) {
  const auto held = per_peer_.find(place->second.peer);
  // Counts that fall to zero are erased, so per_peer_ holds only peers with open places.
  if (held != per_peer_.end() && --held->second == 0) per_peer_.erase(held);
  places_.erase(place);
}

void ConnectionSlots::step(std::uint64_t id, std::optional<std::int32_t> account) {
  std::lock_guard lock(mutex_);
  const auto place = places_.find(id);
  // Removed places are not recreated by a late step.
  if (place == places_.end()) return;  // displaced: its closer is on its way
  // Each step moves the place to the newest position, so an active connection is chosen last among
  // its kind.
  place->second.last_step = ++steps_;
  place->second.last_step_at = caps_.now();
  // An upgrade step passes no account and keeps any already joined.
  if (account) place->second.account = account;
}

std::size_t ConnectionSlots::open() const {
  std::lock_guard lock(mutex_);
  return places_.size();
}

std::uint64_t ConnectionSlots::displaced() const {
  std::lock_guard lock(mutex_);
  return displaced_;
}

void ConnectionSlots::release(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto place = places_.find(id);
  // A second release, or one after a displacement, finds nothing and does nothing.
  if (place != places_.end()) remove(place);
}

}  // namespace kx_ws::server
