#include "blackbox/http_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace blackbox {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;

Response HttpClient::send(beast_http::verb verb, const std::string& target, const std::optional<nlohmann::json>& body) {
  if (!body) return exchange(verb, target, std::nullopt, "");
  return exchange(verb, target, body->dump(), "application/json");
}

Response HttpClient::send_raw(beast_http::verb verb, const std::string& target, std::string body,
                              const std::string& content_type) {
  return exchange(verb, target, std::move(body), content_type);
}

Response HttpClient::exchange(beast_http::verb verb, const std::string& target, const std::optional<std::string>& body,
                              const std::string& content_type) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port_});
    // A hub that stops answering fails the journey instead of hanging it.
    timeval timeout{20, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    beast_http::request<beast_http::string_body> request{verb, target, 11};
    request.set(beast_http::field::host, "127.0.0.1:" + std::to_string(port_));
    if (cookie_) request.set(beast_http::field::cookie, *cookie_);
    if (body) {
      request.set(beast_http::field::content_type, content_type);
      request.body() = *body;
    }
    request.prepare_payload();
    beast_http::write(socket, request);
    boost::beast::flat_buffer buffer;
    beast_http::response_parser<beast_http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    beast_http::read(socket, buffer, parser);
    auto response = parser.release();
    if (const auto set = response.find(beast_http::field::set_cookie); set != response.end()) {
      const std::string value(set->value());
      cookie_ = value.substr(0, value.find(';'));
    }
    return Response{response.result_int(), std::move(response.body())};
  } catch (const std::exception& failure) {
    return Response{0, std::string("no answer: ") + failure.what()};
  }
}

bool holds(const nlohmann::json& value, const std::string& key, const nlohmann::json& expected) {
  if (value.is_object()) {
    if (const auto found = value.find(key); found != value.end() && *found == expected) return true;
  }
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (holds(item, key, expected)) return true;
    }
  }
  return false;
}

}  // namespace blackbox
