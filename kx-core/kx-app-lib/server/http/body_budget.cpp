/*
 * Keeps the counts behind BodyBudget: a running total plus per-peer and per-user maps, all changed
 * under one mutex, so a take checks every share and charges them together or not at all. A map
 * entry is made on its first charge and erased when it falls back to zero.
 */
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

namespace {

std::size_t held_in_share(const std::unordered_map<std::string, std::size_t>& shares, const std::string& key) {
  const auto found = shares.find(key);
  return found == shares.end() ? 0 : found->second;
}

// Written as bytes <= cap - held so the sum held + bytes is never formed and cannot wrap. Example:
// held 90, cap 100: 10 bytes fit, 11 do not.
bool fits_in_share(std::size_t held, std::size_t bytes, std::size_t cap) { return held <= cap && bytes <= cap - held; }

void release_from_share(std::unordered_map<std::string, std::size_t>& shares, const std::string& key,
                        std::size_t bytes) {
  const auto found = shares.find(key);
  if (found == shares.end()) return;
  found->second -= bytes;
  if (found->second == 0) shares.erase(found);
}

}  // namespace

bool BodyBudget::take(const BodyHolder& holder, std::size_t bytes, bool beyond_total) {
  std::lock_guard lock(mutex_);
  // A small body skips only this total check; the peer and user caps below still apply.
  if (!beyond_total && !fits_in_share(held_, bytes, limits_.total)) return false;
  if (!fits_in_share(held_in_share(per_peer_held_, holder.peer), bytes, limits_.per_peer)) return false;
  const bool has_user = !holder.user.empty();
  if (has_user && !fits_in_share(held_in_share(per_user_held_, holder.user), bytes, limits_.per_user)) return false;
  // Zero bytes pass the checks but charge nothing, so no empty map entry is made.
  if (bytes == 0) return true;
  per_peer_held_[holder.peer] += bytes;
  if (has_user) per_user_held_[holder.user] += bytes;
  held_ += bytes;
  return true;
}

void BodyBudget::give_back(const BodyHolder& holder, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ -= bytes;
  release_from_share(per_peer_held_, holder.peer, bytes);
  if (!holder.user.empty()) release_from_share(per_user_held_, holder.user, bytes);
}

std::size_t BodyBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t BodyBudget::held_by(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  return held_in_share(per_peer_held_, peer);
}

std::size_t BodyBudget::held_by_user(const std::string& user) const {
  std::lock_guard lock(mutex_);
  return held_in_share(per_user_held_, user);
}

}  // namespace kx_app_lib::server::http
