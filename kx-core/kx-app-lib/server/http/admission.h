#pragma once
// Who holds the HTTP server's connection places, and who gives one up when a newcomer finds the
// server (or its own address) at a cap.
//
// A place is either waiting on its client (for the next request on a kept-alive connection, the
// rest of a head still being sent, or a buffered body before its handler runs) or busy (the
// server working for it: the head being decided, a handler running, an answer being written). A
// waiting place costs the server nothing but its descriptor and what its body holds, and a client
// could hold them all with a small request now and then, or with bodies it announces and never
// sends; so at a cap the newcomer takes the place that has waited longest, counted from the last
// byte it received. Only when every place in reach is busy is the newcomer refused.
//
// At the per-address cap the newcomer takes its own address's longest-waiting place, never
// another address's: one address cannot push anyone else out by opening more than its share,
// and cannot lock itself out either. At the overall cap (its own address under its share) it
// takes the longest-waiting place of all.
//
// A connection marks its place busy and waiting with one atomic each (no lock per request); the
// accept path takes the one lock, and looks through the places only when a cap is reached. A
// place is displaced by one compare-and-swap from waiting, so a connection that has just begun a
// request is never displaced: it either marked itself busy first, or it finds itself displaced
// when it tries and ends without serving.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace kx_app_lib::server::http {

enum class PlaceState : std::uint8_t { Waiting, Busy, Displaced };

// One admitted connection's place.
struct Place {
  Place(std::string peer_address, boost::asio::any_io_executor connection_loop)
      : peer(std::move(peer_address)), loop(std::move(connection_loop)) {}

  const std::string peer;
  // The loop the connection runs on: a displaced connection is ended there, never from another
  // thread.
  const boost::asio::any_io_executor loop;
  // The connection's socket while it runs; set, cleared and used only on `loop`.
  boost::asio::ip::tcp::socket* socket = nullptr;

  std::atomic<PlaceState> state{PlaceState::Waiting};
  // Since when the place has waited (steady clock ticks): the later of the moment its wait began
  // and the last byte received while it waits.
  std::atomic<std::chrono::steady_clock::rep> waiting_since{0};
  // Where it is in Admission::places; kNotListed once its counts are given back. Under the mutex.
  static constexpr std::size_t kNotListed = static_cast<std::size_t>(-1);
  std::size_t slot = kNotListed;
};

struct AdmissionCaps {
  std::size_t total = 512;
  std::size_t per_peer = 256;
};

struct Admission {
  AdmissionCaps caps;  // set before the first admission
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Place>> places;  // every listed place, in no order
  std::unordered_map<std::string, std::size_t> per_peer;
};

// One admitted connection's hold on its place; gives it back when the connection ends (or its
// frame is destroyed with a stopped loop), unless a newcomer already took it.
class ConnectionTicket {
 public:
  ConnectionTicket(Admission& admission, std::shared_ptr<Place> place)
      : admission_(&admission), place_(std::move(place)) {}
  ConnectionTicket(ConnectionTicket&& other) noexcept
      : admission_(std::exchange(other.admission_, nullptr)), place_(std::move(other.place_)) {}
  ConnectionTicket(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(ConnectionTicket&&) = delete;
  ~ConnectionTicket();

  Place& place() const { return *place_; }
  const std::string& peer() const { return place_->peer; }

  // The server works for the connection: its place is busy until `wait`. False when it was
  // displaced meanwhile: the connection must end without serving.
  bool begin_request();
  // The server waits on the client again from `now`: the request is answered and the next one
  // awaited, or its body is still to come before the handler runs.
  void wait(std::chrono::steady_clock::time_point now);
  // A byte came while the place waits: its wait counts from `now`.
  void received(std::chrono::steady_clock::time_point now);

 private:
  Admission* admission_;
  std::shared_ptr<Place> place_;
};

enum class AdmissionRefusal : std::uint8_t { EveryPlaceBusy };

struct Admitted {
  ConnectionTicket ticket;
  // The place given up to make room (already taken out of the counts): its connection is to be
  // ended on its own loop. Null when there was room.
  std::shared_ptr<Place> displaced;
};

// Gives a new connection from `peer`, running on `loop`, a place, waiting from `now`; at a cap it
// displaces the longest-waiting place in reach (see above).
std::expected<Admitted, AdmissionRefusal> admit(Admission& admission, std::string peer,
                                                boost::asio::any_io_executor loop,
                                                std::chrono::steady_clock::time_point now);

// Places held now.
std::size_t open_places(const Admission& admission);

}  // namespace kx_app_lib::server::http
