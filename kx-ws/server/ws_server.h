#pragma once
// The rooms of the WebSocket service: one per user, each with the sessions joined to it and the
// two push tasks of every room but the default room (user 0).
//
// Every member runs on the service's main loop, one call at a time, so the rooms need no lock:
// sessions reach it only by posting to that loop (posts are FIFO, so a session's leave is always
// handled before its next join).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-ws/session/inbox.h"

namespace kx_ws::server {

using common::types::user::UserId;

inline const UserId kDefaultRoom = UserId::user(0);

struct Intervals {
  std::chrono::milliseconds live{100};
  std::chrono::milliseconds recordable{100};
};

// A push task's stop: `stop` ends the task at once, in its current wait. Used on the main loop only.
struct TaskStop {
  explicit TaskStop(const boost::asio::any_io_executor& loop) : wake(loop) {
    wake.expires_at(boost::asio::steady_timer::time_point::max());
  }
  void stop() {
    stopped = true;
    wake.cancel();
  }
  boost::asio::steady_timer wake;
  bool stopped = false;
};
using StopHandle = std::shared_ptr<TaskStop>;

struct Room {
  std::map<std::uint64_t, session::Recipient> sessions;
  StopHandle live_task;
  StopHandle recordables_task;
};

class WsServer {
 public:
  WsServer(boost::asio::any_io_executor main_loop, Intervals intervals);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // The session's id in the room; every session of the room gets the "joined" push.
  std::uint64_t join_room(UserId room, UserId app_user, kx_app_lib::state::AppState state,
                          session::Recipient recipient);
  void leave_room(UserId room, std::uint64_t id);
  std::vector<UserId> list_rooms() const;
  // Offered to every session of the room without waiting; a session whose inbox refuses leaves
  // the room (its inbox marks it overflowed and the session closes its socket). The sessions are
  // woken once this turn of the main loop ends, together with those of every other push of the
  // same turn.
  void send_ws_message(UserId room, const std::string& text);

  // Ends every push task (the service is stopping); the rooms stay.
  void stop_all_tasks();

  bool has_tasks(UserId room) const;
  std::size_t session_count(UserId room) const;

 private:
  std::uint64_t add_client_to_room(UserId room, std::optional<std::uint64_t> id, session::Recipient recipient);
  void stop_tasks(Room& room);

  // The inboxes that the pushes of this turn must wake; `flushed` once the wake-up went out.
  struct WakeBatch {
    std::vector<session::Recipient> inboxes;
    bool flushed = false;
  };
  void wake_later(session::Recipient inbox);

  boost::asio::any_io_executor loop_;
  std::shared_ptr<WakeBatch> batch_;
  Intervals intervals_;
  std::optional<kx_app_lib::state::AppState> state_;
  std::map<UserId, Room> rooms_;
};

// Draws session ids from the operating system's CSPRNG.
std::uint64_t random_session_id();

}  // namespace kx_ws::server
