/*
 * Drives one WebSocket connection to the hub synchronously on a private io_context: the
 * constructor connects and upgrades with the cookie and origin, request writes a JSON frame, and
 * every read goes through read_one, which keeps at most one async_read pending across calls, so a
 * read that outlasts its deadline is resumed later rather than cancelled. join, next, next_push
 * and closed_within are loops over read_one that stop at their deadline or when the socket ends.
 */
#include "blackbox/ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

namespace blackbox {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

WsClient::WsClient(std::uint16_t ws_port, std::uint16_t http_port, const std::optional<std::string>& cookie)
    : ws_(io_) {
  ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), ws_port});
  ws_.set_option(websocket::stream_base::decorator([cookie, http_port](websocket::request_type& request) {
    if (cookie) request.set(beast::http::field::cookie, *cookie);
    request.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(http_port));
  }));
  ws_.handshake("127.0.0.1:" + std::to_string(ws_port), "/ws/");
}

void WsClient::request(const std::string& name, const nlohmann::json& payload) {
  // Written asynchronously beside a read that may still be pending from an earlier call.
  const auto text = nlohmann::json{{"request", name}, {"payload", payload}}.dump();
  std::optional<beast::error_code> written;
  ws_.text(true);
  ws_.async_write(asio::buffer(text), [&](beast::error_code error, std::size_t) { written = error; });
  io_.restart();
  // A read left pending by an earlier call can complete inside this loop; its result stays in
  // read_result_ for the next read_one.
  while (!written && io_.run_one() != 0) {
  }
  if (!written || *written) throw beast::system_error(written.value_or(asio::error::operation_aborted));
}

void WsClient::send_frame(const std::string& payload, bool text) {
  ws_.text(text);
  ws_.write(asio::buffer(payload));
}

void WsClient::send_raw(const std::string& bytes) { asio::write(ws_.next_layer(), asio::buffer(bytes)); }

bool WsClient::join(const std::string& room, const std::string& me) {
  // Ids go out as JSON numbers; std::stoll throws on text that is not decimal.
  request("join", {{"user_id", std::stoll(room)}, {"app_user_id", std::stoll(me)}});
  for (;;) {
    const auto joined = next("joined");
    if (!joined) return false;
    // Joined answers for other rooms, such as the default room's, are skipped until the wanted
    // room comes or the deadline passes.
    if (joined->data.is_object() && joined->data.value("user_id", "") == room) return true;
  }
}

// Reads one frame, bounded by `until`: the io_context runs the asynchronous read only that long.
// A read still pending then is left for the next call.
std::optional<Push> WsClient::read_one(std::chrono::steady_clock::time_point until, bool& ended) {
  // A new read starts only when none is pending, and the buffer and the last result are cleared
  // first.
  if (!reading_) {
    buffer_.clear();
    read_result_.reset();
    reading_ = true;
    ws_.async_read(buffer_, [this](beast::error_code error, std::size_t) { read_result_ = error; });
  }
  // run_one_until leaves the io_context stopped once it runs out of work, so it must be restarted
  // before each wait.
  io_.restart();
  while (!read_result_ && std::chrono::steady_clock::now() < until && io_.run_one_until(until) != 0) {
  }
  if (!read_result_) return std::nullopt;
  reading_ = false;
  if (*read_result_) {
    ended = true;
    return std::nullopt;
  }
  const auto text = beast::buffers_to_string(buffer_.data());
  const auto frame = nlohmann::json::parse(text, nullptr, false);
  Push push;
  if (frame.is_array() && !frame.empty() && frame[0].is_string()) {
    push.event = frame[0];
    if (frame.size() > 1) {
      // For a frame ["x", "{\"n\":1}"] the data becomes the object {"n":1}; a string that fails to
      // parse is kept as the string itself.
      push.data = frame[1].is_string() ? nlohmann::json::parse(frame[1].get<std::string>(), nullptr, false) : frame[1];
      if (push.data.is_discarded()) push.data = frame[1];
    }
  } else {
    // A frame that is not an event array leaves the event empty, so next skips it while next_push
    // returns it.
    push.data = frame;
  }
  return push;
}

std::optional<Push> WsClient::next(const std::string& event, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until) {
    auto push = read_one(until, ended);
    if (push && push->event == event) return push;
  }
  return std::nullopt;
}

std::optional<Push> WsClient::next_push(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until) {
    if (auto push = read_one(until, ended)) return push;
  }
  return std::nullopt;
}

bool WsClient::closed_within(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until) read_one(until, ended);
  return ended;
}

std::uint16_t WsClient::close_code() const { return static_cast<std::uint16_t>(ws_.reason().code); }

}  // namespace blackbox
