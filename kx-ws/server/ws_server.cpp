/*
 * Keeps the rooms of the WebSocket service on the main loop. A room is made on the first join to
 * its user and starts its live-state and recordables push tasks, unless it is the default room. It
 * is erased with its tasks stopped once its last session leaves. A push is offered to every
 * session's inbox at once. The inboxes that need a wake-up collect in one batch, which a single
 * post at the end of the turn wakes. Session ids come from OpenSSL's RAND_bytes and are made
 * unique within their room.
 */
#include "kx-ws/server/ws_server.h"

#include <openssl/rand.h>

#include <random>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "kx-core/kx-app-lib/handlers/utils.h"
#include "kx-core/kx-events/response/messages.h"
#include "kx-ws/server/push_tasks.h"

namespace kx_ws::server {

namespace {

namespace asio = boost::asio;

// Cloned from the default logger once, on first use, under the name kx_ws::server; every later
// call returns that same logger.
const std::shared_ptr<spdlog::logger>& server_log() {
  static const auto logger = spdlog::default_logger()->clone("kx_ws::server");
  return logger;
}

// Lists the session ids in the map's ascending order and whether a live task is set: sessions 7
// and 12 with tasks give "{7, 12}, Some(live task)", and an empty room gives "{}" followed by its
// task part.
std::string describe(const Room& room) {
  std::string ids;
  for (const auto& [id, recipient] : room.sessions) ids += fmt::format("{}{}", ids.empty() ? "" : ", ", id);
  return fmt::format("{{{}}}, {}", ids, room.live_task ? "Some(live task)" : "None");
}

}  // namespace

std::uint64_t random_session_id() {
  std::uint64_t id = 0;
  // RAND_bytes returns 1 only when it filled all eight bytes of id.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1) {
    // The CSPRNG failing leaves the id to chance only, which the room still keeps unique.
    id = std::random_device{}();
    // std::random_device returns an unsigned int, so the first draw is shifted up by 32 and the
    // second is mixed into the lower half.
    id = (id << 32U) ^ std::random_device{}();
  }
  return id;
}

WsServer::WsServer(asio::any_io_executor main_loop, Intervals intervals)
    : loop_(std::move(main_loop)), intervals_(intervals) {
  server_log()->info("WsServer Actor started...");
}

// Each task ends in its current wait, so none outlives the rooms and the server its deliver lambda
// points at.
WsServer::~WsServer() {
  for (auto& [user, room] : rooms_) stop_tasks(room);
}

// Both handles are cleared after the stop, so has_tasks reads false for the room from then on.
void WsServer::stop_tasks(Room& room) {
  if (room.live_task) room.live_task->stop();
  if (room.recordables_task) room.recordables_task->stop();
  room.live_task.reset();
  room.recordables_task.reset();
}

std::uint64_t WsServer::add_client_to_room(UserId room_user, std::optional<std::uint64_t> id,
                                           session::Recipient recipient) {
  // A given id is only a first choice: the loop below redraws it if the room already holds it.
  std::uint64_t chosen = id.value_or(random_session_id());
  auto found = rooms_.find(room_user);
  if (found == rooms_.end()) {
    Room room;
    // The default room gets no push tasks: its handles stay empty and has_tasks is false for it.
    if (room_user != kDefaultRoom) {
      // Both tasks push through send_ws_message on this loop; the lambda captures this, and the
      // destructor stops every task.
      const Deliver deliver = [this](UserId user, const std::string& text) { send_ws_message(user, text); };
      room.live_task = std::make_shared<TaskStop>(loop_);
      asio::co_spawn(loop_, live_state_task(room_user, intervals_.live, state_, deliver, room.live_task),
                     asio::detached);
      room.recordables_task = std::make_shared<TaskStop>(loop_);
      asio::co_spawn(loop_,
                     recordables_task(room_user, state_, intervals_.recordable, deliver, room.recordables_task),
                     asio::detached);
    }
    found = rooms_.emplace(room_user, std::move(room)).first;
  }
  while (found->second.sessions.contains(chosen)) chosen = random_session_id();
  found->second.sessions.emplace(chosen, std::move(recipient));
  return chosen;
}

std::uint64_t WsServer::join_room(UserId room, UserId /*app_user*/, kx_app_lib::state::AppState state,
                                  session::Recipient recipient) {
  // Before the room is made: a new room's tasks start with this state.
  state_ = std::move(state);
  const auto id = add_client_to_room(room, std::nullopt, std::move(recipient));
  const auto payload =
      kx_events::response::to_json_value(kx_events::response::JoinedPayloadMessage{room}).dump();
  auto text = kx_app_lib::handlers::utils::generate_websocket_tx_message("joined", payload);
  // The new session is already in the map, so it receives its own "joined" push. If the message
  // cannot be built, the literal text "error" is pushed instead.
  send_ws_message(room, text ? *text : std::string("error"));
  return id;
}

void WsServer::leave_room(UserId room_user, std::uint64_t id) {
  auto found = rooms_.find(room_user);
  if (found == rooms_.end()) return;
  auto& room = found->second;
  // An id that is not in the room erases nothing, so a repeated leave only logs.
  room.sessions.erase(id);
  const auto name = common::types::user::to_string(room_user);
  if (!room.sessions.empty()) {
    server_log()->debug("room {} not empty: {}", name, describe(room));
    return;
  }
  server_log()->info("room {} empty.", name);
  // The default room stays in the map even when it is empty; it has no tasks to stop.
  if (room_user == kDefaultRoom) return;
  server_log()->debug("deleting room {}: {}", name, describe(room));
  stop_tasks(room);
  rooms_.erase(found);
}

std::vector<UserId> WsServer::list_rooms() const {
  std::vector<UserId> keys;
  keys.reserve(rooms_.size());
  for (const auto& [user, room] : rooms_) keys.push_back(user);
  return keys;
}

void WsServer::send_ws_message(UserId room_user, const std::string& text) {
  auto found = rooms_.find(room_user);
  if (found == rooms_.end()) return;
  // One text per room, shared by its sessions.
  const auto shared = std::make_shared<const std::string>(text);
  // Only the sessions whose inbox accepted are put back, so a refused or closed inbox leaves the
  // room here without a leave_room call. The room stays even if this empties it.
  auto sessions = std::move(found->second.sessions);
  found->second.sessions.clear();
  for (auto& [id, recipient] : sessions) {
    const auto offered = recipient->offer(shared);
    // A wake is owed only for the first push since the inbox was last found empty, or for an
    // overflow, so that the session sees it and closes.
    if (offered.wake) wake_later(recipient);
    if (offered.accepted) {
      found->second.sessions.emplace(id, std::move(recipient));
    } else if (recipient->overflowed()) {
      server_log()->warn("session {} in room {} left {} pushes untaken: closing it", id,
                  common::types::user::to_string(room_user), session::kInboxCapacity);
    }
  }
}

void WsServer::wake_later(session::Recipient inbox) {
  // A new batch starts when there is none or the last one already ran; otherwise the inbox joins
  // the batch whose post is still queued.
  if (!batch_ || batch_->flushed) {
    batch_ = std::make_shared<WakeBatch>();
    // Posted behind whatever this turn already queued (the other task's tick that fell due with
    // this one): their pushes join the batch. The batch, not the server, is held, so a wake-up
    // left queued when the service ends touches nothing that is gone.
    asio::post(loop_, [batch = batch_] {
      batch->flushed = true;
      session::wake_all(batch->inboxes);
    });
  }
  batch_->inboxes.push_back(std::move(inbox));
}

void WsServer::stop_all_tasks() {
  for (auto& [user, room] : rooms_) stop_tasks(room);
}

bool WsServer::has_tasks(UserId room) const {
  const auto found = rooms_.find(room);
  // True only when both handles are set: false for the default room, for an unknown room and for
  // any room after stop_all_tasks.
  return found != rooms_.end() && found->second.live_task && found->second.recordables_task;
}

std::size_t WsServer::session_count(UserId room) const {
  const auto found = rooms_.find(room);
  // An unknown room counts 0 sessions.
  return found == rooms_.end() ? 0 : found->second.sessions.size();
}

}  // namespace kx_ws::server
