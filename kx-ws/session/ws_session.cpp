#include "kx-ws/session/ws_session.h"

#include <deque>

#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-ws/route/handshake.h"
#include "kx-ws/server/account_watch.h"
#include "kx-ws/session/dispatch.h"
#include "kx-ws/session/join.h"

namespace kx_ws::session {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using common::types::user::UserId;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A peer that has the close frame answers it at once; one that reads nothing more, or never
// answers, holds the socket and its place no longer than this.
constexpr auto kCloseDeadline = std::chrono::seconds(5);

const std::shared_ptr<spdlog::logger>& session_log() {
  static const auto logger = spdlog::default_logger()->clone("kx_ws::session");
  return logger;
}

// The account as it is now, for a login issued at `user.issued`: none when the session has ended
// (too old, issued before the password changed), the account is gone or locked, or it cannot be
// read.
std::optional<SessionUser> checked_user(SessionUser user, const SessionLinks& links,
                                        const kx_app_lib::state::AppState& state) {
  if (!links.db) return std::nullopt;
  auto& accounts = state.accounts();
  if (!kx_app_lib::web::guard::session_lasts(user.issued, state.host().utc_clock.now(), accounts.session_max_age())) {
    return std::nullopt;
  }
  auto db = links.db->acquire();
  if (!db) return std::nullopt;
  auto caller = kx_app_lib::web::guard::account_caller(user.id, user.issued, accounts, **db);
  if (!caller) return std::nullopt;
  user.admin = caller->is_admin;
  return user;
}

std::optional<SessionUser> read_session_user(const route::Request& request, const SessionLinks& links,
                                             const kx_app_lib::state::AppState& state) {
  namespace cookie = kx_app_lib::server::session;
  if (!links.key) return std::nullopt;
  const auto id = route::session_user(request, *links.key);
  if (!id) return std::nullopt;
  // The issue time is in the same sealed cookie that `session_user` opened.
  const auto header = request.find(http::field::cookie);
  const auto value = cookie::cookie_value(header->value());
  const auto opened = value ? cookie::open(*links.key, *value) : std::nullopt;
  const auto issued = opened ? kx_app_lib::web::auth::session_values::issued_at(*opened) : std::nullopt;
  if (!issued) return std::nullopt;
  return checked_user(SessionUser{*id, false, *issued}, links, state);
}

// Run on the main loop, where the rooms live; the arguments are copied on the session's thread.
asio::awaitable<std::uint64_t> join_on_main(server::WsServer* server, UserId room, UserId app_user,
                                            kx_app_lib::state::AppState state, Recipient recipient) {
  co_return server->join_room(room, app_user, std::move(state), std::move(recipient));
}
asio::awaitable<std::vector<UserId>> rooms_on_main(server::WsServer* server) { co_return server->list_rooms(); }

}  // namespace

// A named namespace: the connection's coroutines hold these in their frames, and GCC warns about a
// file-local type there once the file is compiled in a batch.
namespace connection {

struct Session : std::enable_shared_from_this<Session> {
  Session(beast::tcp_stream stream, std::shared_ptr<server::ConnectionSlots::Slot> counted,
          std::shared_ptr<const SessionLinks> service, kx_app_lib::state::AppState app_state,
          kx_app_lib::jobs::JobQueueHandle queue, std::optional<SessionUser> who)
      : ws(std::move(stream)),
        place(std::move(counted)),
        wake(ws.get_executor()),
        links(std::move(service)),
        state(std::move(app_state)),
        jobs(std::move(queue)),
        user(who) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }

  // The service never offers permessage-deflate, so the stream is built without it: the compressing
  // read and write paths are a large part of what the stream type compiles to.
  websocket::stream<beast::tcp_stream, false> ws;
  std::shared_ptr<server::ConnectionSlots::Slot> place;
  asio::steady_timer wake;
  std::shared_ptr<const SessionLinks> links;
  kx_app_lib::state::AppState state;
  kx_app_lib::jobs::JobQueueHandle jobs;
  std::optional<SessionUser> user;
  std::shared_ptr<Inbox> inbox;
  UserId room = UserId::user(0);
  UserId app_user = UserId::user(0);
  std::uint64_t id = 0;
  // Frames the session writes itself (the room list); they pass no room and take no inbox place.
  std::deque<std::string> direct;
  std::optional<websocket::close_code> close_with;
  bool close_started = false;
  asio::steady_timer close_timer{ws.get_executor()};
  // Which of the stream's operations is under way, so that only those are cancelled.
  bool reading = false;
  bool closing = false;
  asio::cancellation_signal read_cancel;
  asio::cancellation_signal close_cancel;
  bool ended = false;
  bool displaced = false;
  // Closes the socket when its user's role, lock or password changes.
  kx_app_lib::state::accounts::Subscription account_watch;

  void notify() { wake.cancel(); }

  // The user's rights as the account has them now; a session that has ended has none from here on.
  bool user_still_holds() {
    if (user) user = checked_user(*user, *links, state);
    return user.has_value();
  }

  // A newcomer took this socket's place: the descriptor goes at once, without the close handshake,
  // which a peer that reads nothing could hold open for seconds while newcomers keep coming.
  void displace() {
    displaced = true;
    end_now();
  }

  // Ends the connection whatever the stream's operations wait for. Closing the descriptor ends
  // those waiting on the socket; one waiting inside the stream for another's turn (the read that
  // failed the connection, waiting to write its close frame, and the close handshake, waiting for
  // the read's turn) waits on nothing the socket can end, so both are cancelled as well.
  void end_now() {
    if (reading) read_cancel.emit(asio::cancellation_type::terminal);
    if (closing) close_cancel.emit(asio::cancellation_type::terminal);
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  // The close handshake, once, with its deadline: a peer that never answers the close frame, or
  // frames that leave the stream's read and close each waiting for the other, hold the socket (and
  // its place) no longer than that.
  asio::awaitable<void> close_handshake(websocket::close_code code) {
    if (close_started) co_return;
    close_started = true;
    if (!close_with) close_with = code;
    close_timer.expires_after(kCloseDeadline);
    close_timer.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto alive = weak.lock()) alive->end_now();
    });
    closing = true;
    // The close frame is the last thing this peer gets either way, so how it went changes nothing.
    (void)co_await ws.async_close(websocket::close_reason(*close_with),
                                  asio::bind_cancellation_slot(close_cancel.slot(), kTuple));
    closing = false;
  }

  // Closing goes through the writer, which owns the stream's writes.
  void close(websocket::close_code code) {
    if (!close_with) close_with = code;
    notify();
  }

  asio::awaitable<void> join_room(UserId to_room, UserId to_app_user) {
    auto* server = links->server;
    asio::post(links->main_loop, [server, r = room, i = id] { server->leave_room(r, i); });
    const auto new_id = co_await asio::co_spawn(
        links->main_loop, join_on_main(server, to_room, to_app_user, state, inbox), asio::use_awaitable);
    room = to_room;
    app_user = to_app_user;
    id = new_id;
  }

  asio::awaitable<void> list_rooms() {
    auto* server = links->server;
    const auto rooms = co_await asio::co_spawn(links->main_loop, rooms_on_main(server), asio::use_awaitable);
    for (const auto& key : rooms) direct.push_back(common::types::user::to_string(key));
    notify();
  }

  void refresh_devices(const nlohmann::json& payload) {
    if (!user_still_holds() || !user->admin) {
      session_log()->warn("refresh_devices refused: the session has no admin user");
      return;
    }
    asio::post(ws.get_executor(), [s = state, payload] {
      s.setup(UserId::lab()).devices().clear();
      if (!payload.is_object()) return;
      const auto force = payload.find("force");
      if (force == payload.end() || !force->is_boolean() || !force->get<bool>()) return;
      (void)s.channels().send(kx_events::events::GlobalEvent::ResetLabDevices{});
    });
  }

  asio::awaitable<void> writer() {
    auto self = shared_from_this();
    while (!ended) {
      if (!direct.empty()) {
        const auto text = std::move(direct.front());
        direct.pop_front();
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(text), kTuple);
        if (ec) break;
        continue;
      }
      if (inbox->overflowed() && !close_with) {
        session_log()->warn("WsSession {} in room {}: {} pushes untaken, closing", id,
                            common::types::user::to_string(room), kInboxCapacity);
        close_with = websocket::close_code::try_again_later;
      }
      if (close_with && !close_started) {
        co_await close_handshake(*close_with);
        break;
      }
      if (auto text = inbox->take()) {
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(**text), kTuple);
        if (ec) break;
        continue;
      }
      wake.expires_at(asio::steady_timer::time_point::max());
      co_await wake.async_wait(kTuple);
    }
  }

};

// While the head is read, a displaced socket's stream is closed where it is read. The closer is
// forgotten with the reader's frame (its place outlives it), so a displacement that comes later
// touches nothing gone.
struct HeadCloser {
  HeadCloser(server::Displacement& displacement, beast::tcp_stream& stream) : displacement(displacement) {
    displacement.set([&stream] {
      beast::error_code ignored;
      stream.socket().close(ignored);
    });
  }
  ~HeadCloser() { displacement.clear(); }
  HeadCloser(const HeadCloser&) = delete;
  HeadCloser& operator=(const HeadCloser&) = delete;

  server::Displacement& displacement;
};

}  // namespace connection

namespace {

using connection::HeadCloser;
using connection::Session;

asio::awaitable<void> answer(beast::tcp_stream& stream, const route::Request& request, unsigned status,
                             std::string body, bool allow_get) {
  http::response<http::string_body> response{static_cast<http::status>(status), request.version()};
  if (allow_get) response.set(http::field::allow, "GET");
  if (!body.empty()) response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(stream, response, kTuple);
  beast::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> run_session(std::shared_ptr<Session> session) {
  auto& ws = session->ws;
  session_log()->debug("WsSession started...");
  co_await session->join_room(UserId::user(0), UserId::user(0));
  asio::co_spawn(ws.get_executor(), session->writer(), asio::detached);

  beast::flat_buffer buffer;
  bool refused = false;
  while (!refused) {
    session->reading = true;
    auto [ec, n] = co_await ws.async_read(buffer, asio::bind_cancellation_slot(session->read_cancel.slot(), kTuple));
    session->reading = false;
    if (ec) {
      // A close the session started beside its read (a reader too slow, a changed account), or that
      // deadline ending it, ends the pending read as aborted: that is the session's own doing, not
      // a fault of the peer's framing.
      const bool own_close = session->close_started && ec == asio::error::operation_aborted;
      if (session->displaced) {
        // Debug only: how often this happens is up to whoever opens sockets.
        session_log()->debug("WsSession {} in room {}: displaced by a newcomer at the connection cap", session->id,
                             common::types::user::to_string(session->room));
      } else if (ec == beast::error::timeout) {
        // A peer gone silent (not even answering the ping) is no fault of its framing.
        session_log()->info("WsSession {} in room {}: no answer to the ping, closed", session->id,
                            common::types::user::to_string(session->room));
      } else if (ec != websocket::error::closed && !own_close) {
        session_log()->error("Error: {}", ec.message());
      }
      break;
    }
    if (!ws.got_text() || session->close_with) {
      buffer.consume(buffer.size());
      continue;
    }
    const auto text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    const RequestContext context{session->room, session->app_user, session->state, session->jobs, ws.get_executor()};
    const auto dispatched = handle_text(text, context);
    switch (dispatched.action) {
      case SessionAction::None: break;
      case SessionAction::Join: {
        const auto join = read_join(dispatched.payload);
        if (!join || !session->user_still_holds() || !may_join(session->user, *join)) {
          if (join) {
            session_log()->warn("join of room {} refused for this socket",
                                common::types::user::to_string(join->user_id));
          }
          // Closed from here, where no read of this session is pending: a close run beside a read
          // would leave both waiting for each other if a frame breaking the protocol came in
          // while the close frame was being written.
          co_await session->close_handshake(websocket::close_code::policy_error);
          refused = true;
          break;
        }
        // From here on the socket holds its place whoever comes.
        session->place->joined(session->user->id);
        co_await session->join_room(join->user_id, join->app_user_id);
        break;
      }
      case SessionAction::ListRooms: co_await session->list_rooms(); break;
      case SessionAction::RefreshDevices: session->refresh_devices(dispatched.payload); break;
    }
  }

  session->ended = true;
  session->close_timer.cancel();
  session->inbox->close();
  session->notify();
  auto* server = session->links->server;
  asio::post(session->links->main_loop, [server, r = session->room, i = session->id] { server->leave_room(r, i); });
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().close(ignored);
  session_log()->debug("WsSession closed for {} in room {}", session->id,
                       common::types::user::to_string(session->room));
}

// Upgrades the checked request to a WebSocket session and serves it until it ends.
asio::awaitable<void> accept_session(beast::tcp_stream stream, std::shared_ptr<server::ConnectionSlots::Slot> place,
                                     http::request<http::string_body> request,
                                     std::shared_ptr<const SessionLinks> links, kx_app_lib::state::AppState state,
                                     kx_app_lib::jobs::JobQueueHandle jobs, std::optional<SessionUser> user) {
  auto session =
      std::make_shared<Session>(std::move(stream), std::move(place), links, std::move(state), std::move(jobs), user);
  auto& ws = session->ws;
  std::weak_ptr<Session> weak = session;
  // The session holds the socket now; closed at once if it was displaced on the way here.
  session->place->displacement().set([weak] {
    if (auto alive = weak.lock()) alive->displace();
  });
  // Only the pong (or any frame) proves the peer is still there: the pushes this side writes
  // prove nothing, so they do not put the ping off.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = links->upgrade_deadline;
  timeouts.idle_timeout = links->idle_timeout;
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.read_message_max(kMaxFrameBytes);
  ws.auto_fragment(false);
  auto [accept_error] = co_await ws.async_accept(request, kTuple);
  if (accept_error) co_return;
  session->place->upgraded();

  const auto executor = ws.get_executor();
  session->inbox = std::make_shared<Inbox>(executor, [weak] {
    if (auto alive = weak.lock()) alive->notify();
  });
  if (session->user) {
    session->account_watch =
        server::close_on_account_change(session->state.accounts(), session->user->id, [weak, executor] {
          asio::post(executor, [weak] {
            if (auto alive = weak.lock()) {
              alive->user.reset();
              alive->close(websocket::close_code::policy_error);
            }
          });
        });
  }
  co_await run_session(std::move(session));
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<server::ConnectionSlots::Slot> place,
                                       std::shared_ptr<const SessionLinks> links, kx_app_lib::state::AppState state,
                                       kx_app_lib::jobs::JobQueueHandle jobs) {
  beast::tcp_stream stream(std::move(socket));
  const HeadCloser head_closer(place->displacement(), stream);
  // One deadline for the whole request, however slowly its bytes come.
  stream.expires_after(links->upgrade_deadline);
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(kMaxFrameBytes);
  auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, kTuple);
  if (read_error) co_return;
  auto request = parser.release();

  const auto target = std::string_view(request.target().data(), request.target().size());
  if (target.substr(0, target.find('?')) != route::kRoute) {
    co_await answer(stream, request, 404, "", false);
    co_return;
  }
  if (auto refusal = route::check_handshake(request)) {
    co_await answer(stream, request, refusal->status, refusal->reason, refusal->allow_get);
    co_return;
  }
  if (auto refusal = route::check_addressing(request, links->own.get(), links->port)) {
    co_await answer(stream, request, refusal->status, refusal->reason, false);
    co_return;
  }
  const auto user = read_session_user(request, *links, state);
  // Versions 7 and 8 share the handshake of 13; the frame codec speaks 13 to all three.
  request.set(http::field::sec_websocket_version, "13");

  stream.expires_never();
  co_await accept_session(std::move(stream), place, std::move(request), std::move(links), std::move(state),
                          std::move(jobs), user);
}

}  // namespace kx_ws::session
