#include "kx-ws/server/connection_slots.h"

namespace kx_ws::server {

boost::asio::ip::address peer_key(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

ConnectionSlots::Slot::~Slot() {
  if (owner_) owner_->release(peer_);
}

std::shared_ptr<ConnectionSlots> ConnectionSlots::create(ConnectionCaps caps) {
  return std::make_shared<ConnectionSlots>(caps);
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::try_take(const boost::asio::ip::address& peer) {
  const auto key = peer_key(peer);
  {
    std::lock_guard lock(mutex_);
    if (total_ >= caps_.total) return std::nullopt;
    auto& from_peer = per_peer_[key];
    if (from_peer >= caps_.per_peer) {
      if (from_peer == 0) per_peer_.erase(key);
      return std::nullopt;
    }
    ++from_peer;
    ++total_;
  }
  return Slot(shared_from_this(), key);
}

std::size_t ConnectionSlots::open() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void ConnectionSlots::release(const boost::asio::ip::address& peer) {
  std::lock_guard lock(mutex_);
  --total_;
  const auto found = per_peer_.find(peer);
  if (found == per_peer_.end()) return;
  if (--found->second == 0) per_peer_.erase(found);
}

}  // namespace kx_ws::server
