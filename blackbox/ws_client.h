#pragma once
// A browser's view of the WebSocket door: the upgrade with the session cookie and the front-end's
// origin, requests written as {"request", "payload"} and pushes read as [event, data text].

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

namespace blackbox {

struct Push {
  std::string event;
  // The data text read as JSON (it is sent as text inside the frame); the text itself when it is
  // not JSON.
  nlohmann::json data;
};

class WsClient {
 public:
  // Opens the socket and upgrades it; `cookie` is the "sessionid=..." pair of a login, if any.
  // Throws when the upgrade is refused.
  WsClient(std::uint16_t ws_port, std::uint16_t http_port, const std::optional<std::string>& cookie);

  void request(const std::string& name, const nlohmann::json& payload);
  // One frame of any payload, text or binary, as a broken client would send it.
  void send_frame(const std::string& payload, bool text);
  // Bytes written straight onto the connection, outside the WebSocket framing.
  void send_raw(const std::string& bytes);
  // Joins the room of user `room` on behalf of the logged-in user `me` (ids in decimal): whether
  // the hub answered "joined" for that room. A socket starts in the default room, whose own
  // "joined" it skips.
  bool join(const std::string& room, const std::string& me);
  // The next push of `event`, skipping others, within `limit`; none when it did not come or the
  // socket ended.
  std::optional<Push> next(const std::string& event, std::chrono::seconds limit = std::chrono::seconds(15));
  // The next push of any event within `limit`; none when none came or the socket ended.
  std::optional<Push> next_push(std::chrono::seconds limit = std::chrono::seconds(15));
  // Whether the hub closes the socket within `limit` (reading and dropping pushes meanwhile).
  bool closed_within(std::chrono::seconds limit);
  // The close code the hub sent with its close frame, once the socket has ended (0 when it ended
  // without one).
  std::uint16_t close_code() const;

 private:
  std::optional<Push> read_one(std::chrono::steady_clock::time_point until, bool& ended);

  boost::asio::io_context io_;
  // A read that outlives its caller's limit stays pending for the next call: cancelling it would
  // fail the WebSocket stream for good.
  boost::beast::flat_buffer buffer_;
  std::optional<boost::system::error_code> read_result_;
  bool reading_ = false;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket, false> ws_;  // the hub never offers compression
};

}  // namespace blackbox
