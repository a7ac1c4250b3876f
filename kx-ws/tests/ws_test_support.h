#pragma once
// A running WebSocket service on a loopback ephemeral port and blocking clients for it.

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-db/tests/test_support.h"
#include "kx-ws/server/service.h"

namespace kx_ws::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using common::types::user::UserId;

// The HTTP server's port the services of these tests take for the hub's: its front-end's origin
// is "http://127.0.0.1:5000".
inline constexpr std::uint16_t kFrontEndPort = 5000;
inline const std::string kOwnOrigin = "http://127.0.0.1:5000";

inline kx_app_lib::server::session::SealingKey test_key() {
  kx_app_lib::server::session::SessionKey key{};
  key.fill(7);
  return *kx_app_lib::server::session::derive_sealing_key(key);
}

inline kx_app_lib::server::session::SealingKey other_key() {
  kx_app_lib::server::session::SessionKey key{};
  key.fill(9);
  return *kx_app_lib::server::session::derive_sealing_key(key);
}

// The Cookie header of a session whose "uid" is `uid_json`, logged in at `issued` (now by default).
inline std::string cookie_for(const std::string& uid_json,
                              const kx_app_lib::server::session::SealingKey& key = test_key(),
                              std::optional<kx_app_lib::db::UtcTime> issued = std::nullopt) {
  const auto at = issued.value_or(kx_app_lib::db::timestamp());
  return "sessionid=" + *kx_app_lib::server::session::seal(
                            key, {{"uid", uid_json}, {"issued_at", std::to_string(at.time_since_epoch().count())}});
}

// Bounds every blocking read so a missing frame fails the test instead of hanging it.
inline void bound_reads(tcp::socket& socket) {
  timeval timeout{10, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

struct Service {
  kx_db::testing::Database database;
  kx_app_lib::state::AppState state;
  std::unique_ptr<server::RunningService> running;
  std::int32_t admin_id = 0;
  std::int32_t user_id = 0;

  explicit Service(server::Intervals intervals = {std::chrono::hours(1), std::chrono::hours(1)},
                   server::EdgeLimits limits = {})
      : state(kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 4096)) {
    admin_id = kx_app_lib::testing::insert_user(database.db(), "boss", 2).id;
    user_id = kx_app_lib::testing::insert_user(database.db(), "ann", 1).id;
    auto pool = kx_db::Pool::open(database.file());
    server::ServiceConfig config{"127.0.0.1", 0, 2, intervals, test_key(), std::move(*pool), {}, limits, nullptr};
    config.own = std::make_shared<kx_app_lib::server::host::OwnOrigin>(kx_app_lib::server::host::loopback_names(),
                                                                       kFrontEndPort);
    running = std::move(*server::RunningService::start(state, std::move(config)));
  }
  std::uint16_t port() const { return running->port(); }

  // Waits (bounded) until the room holds `count` sessions.
  bool await_sessions(UserId room, std::size_t count) const {
    for (int i = 0; i < 1000; ++i) {
      if (running->session_count(room) == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool await_no_room(UserId room) const {
    for (int i = 0; i < 1000; ++i) {
      const auto rooms = running->rooms();
      if (std::find(rooms.begin(), rooms.end(), room) == rooms.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

struct Client {
  asio::io_context io;
  websocket::stream<tcp::socket, false> ws{io};  // the hub never offers compression

  // `from`: the loopback address the socket comes from, as another machine would (the service
  // counts sockets per address).
  explicit Client(std::uint16_t port, std::optional<std::string> cookie = std::nullopt,
                  std::optional<std::string> origin = kOwnOrigin, const char* from = "127.0.0.1") {
    ws.next_layer().open(tcp::v4());
    ws.next_layer().bind(tcp::endpoint(asio::ip::make_address(from), 0));
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    bound_reads(ws.next_layer());
    ws.set_option(websocket::stream_base::decorator([cookie, origin](websocket::request_type& request) {
      if (cookie) request.set(http::field::cookie, *cookie);
      if (origin) request.set(http::field::origin, *origin);
    }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws/");
  }

  std::string read() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  // Frames until one starts with `prefix`; that one.
  std::string read_until(const std::string& prefix) {
    for (;;) {
      auto text = read();
      if (text.starts_with(prefix)) return text;
    }
  }
  void send(const std::string& text) { ws.write(asio::buffer(text)); }
  // Reads until the server closes; the close code it gave.
  websocket::close_code read_close() {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws.read(buffer, ec);
      if (ec == websocket::error::closed) return static_cast<websocket::close_code>(ws.reason().code);
      if (ec) return websocket::close_code::none;
    }
  }
};

// An HTTP request written as raw text and the server's answer.
inline http::response<http::string_body> raw_request(std::uint16_t port, const std::string& text) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  bound_reads(socket);
  asio::write(socket, asio::buffer(text));
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return response;
}

}  // namespace kx_ws::testing
