#pragma once
// A browser's view of the HTTP door: one request per connection, the session cookie kept between
// requests like a browser's cookie jar.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/beast/http/verb.hpp>
#include <nlohmann/json.hpp>

namespace blackbox {

struct Response {
  // 0 when no answer came at all; `body` then says why.
  unsigned status = 0;
  std::string body;
  // The body read as JSON; discarded (is_discarded()) when it is not JSON.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port) : port_(port) {}

  Response send(boost::beast::http::verb verb, const std::string& target,
                const std::optional<nlohmann::json>& body = std::nullopt);
  Response get(const std::string& target) { return send(boost::beast::http::verb::get, target); }
  Response post(const std::string& target, const nlohmann::json& body) {
    return send(boost::beast::http::verb::post, target, body);
  }
  // A body sent as given, JSON or not, under the given content type: what a broken or hostile
  // client sends.
  Response send_raw(boost::beast::http::verb verb, const std::string& target, std::string body,
                    const std::string& content_type);

  // "sessionid=..." once the hub has set a session, the way the next request sends it.
  const std::optional<std::string>& cookie() const { return cookie_; }

 private:
  Response exchange(boost::beast::http::verb verb, const std::string& target, const std::optional<std::string>& body,
                    const std::string& content_type);

  std::uint16_t port_;
  std::optional<std::string> cookie_;
};

// Whether `value` holds, anywhere in its depth, an object whose `key` is `expected`.
bool holds(const nlohmann::json& value, const std::string& key, const nlohmann::json& expected);

}  // namespace blackbox
