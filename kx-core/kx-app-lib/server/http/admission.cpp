#include "kx-core/kx-app-lib/server/http/admission.h"

namespace kx_app_lib::server::http {

namespace {

// Takes `place` out of the list and the counts. Under the mutex.
void unlist(Admission& admission, Place& place) {
  if (place.slot == Place::kNotListed) return;
  auto& places = admission.places;
  const std::size_t slot = place.slot;
  if (slot + 1 != places.size()) {
    places[slot] = std::move(places.back());
    places[slot]->slot = slot;
  }
  places.pop_back();
  place.slot = Place::kNotListed;
  auto found = admission.per_peer.find(place.peer);
  if (found != admission.per_peer.end() && --found->second == 0) admission.per_peer.erase(found);
}

// The longest-waiting place (of `peer` alone, when given), claimed for displacement; null when
// every place in reach is busy. A place that turns busy between the look and the claim is passed
// over and the look repeated. Under the mutex.
std::shared_ptr<Place> claim_longest_waiting(Admission& admission, const std::string* peer) {
  while (true) {
    std::shared_ptr<Place>* longest = nullptr;
    std::chrono::steady_clock::rep longest_since = 0;
    for (auto& place : admission.places) {
      if (place->state.load(std::memory_order_acquire) != PlaceState::Waiting) continue;
      if (peer != nullptr && place->peer != *peer) continue;
      const auto since = place->waiting_since.load(std::memory_order_relaxed);
      if (longest == nullptr || since < longest_since) {
        longest = &place;
        longest_since = since;
      }
    }
    if (longest == nullptr) return nullptr;
    auto expected = PlaceState::Waiting;
    if ((*longest)->state.compare_exchange_strong(expected, PlaceState::Displaced, std::memory_order_acq_rel)) {
      return *longest;
    }
  }
}

}  // namespace

ConnectionTicket::~ConnectionTicket() {
  if (admission_ == nullptr) return;
  std::lock_guard lock(admission_->mutex);
  unlist(*admission_, *place_);
}

bool ConnectionTicket::begin_request() {
  auto expected = PlaceState::Waiting;
  return place_->state.compare_exchange_strong(expected, PlaceState::Busy, std::memory_order_acq_rel) ||
         expected == PlaceState::Busy;
}

void ConnectionTicket::wait(std::chrono::steady_clock::time_point now) {
  place_->waiting_since.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  // Only this connection leaves Busy, so a plain store; release orders the time before it.
  place_->state.store(PlaceState::Waiting, std::memory_order_release);
}

void ConnectionTicket::received(std::chrono::steady_clock::time_point now) {
  // A plain store, even while busy: a busy place is never displaced, whatever its time says.
  place_->waiting_since.store(now.time_since_epoch().count(), std::memory_order_relaxed);
}

std::expected<Admitted, AdmissionRefusal> admit(Admission& admission, std::string peer,
                                                boost::asio::any_io_executor loop,
                                                std::chrono::steady_clock::time_point now) {
  auto place = std::make_shared<Place>(std::move(peer), std::move(loop));
  place->waiting_since.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  std::lock_guard lock(admission.mutex);
  const auto held = admission.per_peer.find(place->peer);
  const bool peer_full = (held == admission.per_peer.end() ? 0 : held->second) >= admission.caps.per_peer;
  const bool server_full = admission.places.size() >= admission.caps.total;
  std::shared_ptr<Place> displaced;
  if (peer_full || server_full) {
    displaced = claim_longest_waiting(admission, peer_full ? &place->peer : nullptr);
    if (!displaced) return std::unexpected(AdmissionRefusal::EveryPlaceBusy);
    unlist(admission, *displaced);
  }
  place->slot = admission.places.size();
  admission.places.push_back(place);
  ++admission.per_peer[place->peer];
  return Admitted{ConnectionTicket(admission, std::move(place)), std::move(displaced)};
}

std::size_t open_places(const Admission& admission) {
  std::lock_guard lock(admission.mutex);
  return admission.places.size();
}

}  // namespace kx_app_lib::server::http
