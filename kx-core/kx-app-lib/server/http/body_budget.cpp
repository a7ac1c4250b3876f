#include "kx-core/kx-app-lib/server/http/body_budget.h"

#include <boost/asio/ip/address.hpp>

namespace kx_app_lib::server::http {

std::string peer_key(std::string_view address) {
  boost::system::error_code unreadable;
  const auto parsed = boost::asio::ip::make_address(address, unreadable);
  if (unreadable) return std::string(address);
  if (parsed.is_v6() && parsed.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parsed.to_v6()).to_string();
  }
  return parsed.to_string();
}

bool BodyBudget::take(const std::string& peer, std::size_t bytes, bool beyond_total) {
  std::lock_guard lock(mutex_);
  if (!beyond_total && (held_ > total_ || bytes > total_ - held_)) return false;
  std::size_t& of_peer = per_peer_held_[peer];
  if (of_peer > per_peer_ || bytes > per_peer_ - of_peer) {
    if (of_peer == 0) per_peer_held_.erase(peer);
    return false;
  }
  of_peer += bytes;
  held_ += bytes;
  return true;
}

void BodyBudget::give_back(const std::string& peer, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ -= bytes;
  auto found = per_peer_held_.find(peer);
  if (found == per_peer_held_.end()) return;
  found->second -= bytes;
  if (found->second == 0) per_peer_held_.erase(found);
}

std::size_t BodyBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t BodyBudget::held_by(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  auto found = per_peer_held_.find(peer);
  return found == per_peer_held_.end() ? 0 : found->second;
}

}  // namespace kx_app_lib::server::http
